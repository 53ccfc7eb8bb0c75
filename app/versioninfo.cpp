#include "versioninfo.h"

#include <bit>
#include <new>

#include "formats/errors.h"
#include "formats/formats.h"
#include "version/fileversion.h"
#include "version/languagenames.h"
#include "version/versionblock.h"

// The fixed part and the translation list are read in place, as the block stores them.
static_assert(std::endian::native == std::endian::little);

namespace {

std::u16string_view utf16(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

qint64 halves(quint32 high, quint32 low) {
    return static_cast<qint64>((static_cast<quint64>(high) << 32) | low);
}

}  // namespace

TVersionInfo::TVersionInfo(const QString& Filename) {
    const std::filesystem::path file(utf16(Filename));
    if (version::fileVersionInfoSize(file) == 0) {
        return;
    }
    std::vector<quint8> buffer;
    if (!version::fileVersionInfo(file, buffer)) {
        return;
    }
    FVersionBuffer = std::move(buffer);
    FValid = true;
    const version::Bytes block(FVersionBuffer.data(), FVersionBuffer.size());
    const auto fixed = version::queryValue(block, u"\\");
    if (fixed && fixed->size >= sizeof(TVSFixedFileInfo)) {
        FFileInfo = std::launder(reinterpret_cast<const TVSFixedFileInfo*>(fixed->data));
    }
    const auto translations = version::queryValue(block, u"\\VarFileInfo\\Translation");
    if (translations && translations->size >= sizeof(TTranslationRec)) {
        FTranslationTable = std::launder(reinterpret_cast<PTranslationTable>(translations->data));
        FTranslationCount = static_cast<qint32>(translations->size / sizeof(TTranslationRec));
    }
}

TVersionInfo::~TVersionInfo() {
    FVersionBuffer.clear();
    FValid = false;
}

QString TVersionInfo::VersionToString(qint64 Version) {
    const auto v = static_cast<quint64>(Version);
    return QStringLiteral("%1.%2.%3.%4")
        .arg((v >> 48) & 0xFFFF)
        .arg((v >> 32) & 0xFFFF)
        .arg((v >> 16) & 0xFFFF)
        .arg(v & 0xFFFF);
}

qint64 TVersionInfo::StringToVersion(const QString& Value) {
    quint64 result = 0;
    QString rest = Value;
    for (int shift = 48; !rest.isEmpty() && shift >= 0; shift -= 16) {
        const qsizetype dot = rest.indexOf(u'.');
        const QString part = dot < 0 ? rest : rest.left(dot);
        const auto number = static_cast<quint64>(
            static_cast<quint32>(formats::strToInt(part.toStdString())) & 0xFFFF);
        result |= number << shift;
        rest = dot < 0 ? QString() : rest.mid(dot + 1);
    }
    return static_cast<qint64>(result);
}

const TTranslationRec& TVersionInfo::TranslationAt(qint32 Index) const {
    if (!FValid || Index < 0 || Index >= FTranslationCount) {
        throw formats::Exception("List index out of bounds (" + std::to_string(Index) + ")");
    }
    return FTranslationTable[Index];
}

quint16 TVersionInfo::GetLanguage(qint32 Index) const {
    return TranslationAt(Index).LanguageID;
}

quint16 TVersionInfo::GetCharset(qint32 Index) const {
    return TranslationAt(Index).CharsetID;
}

QString TVersionInfo::GetLanguageName(qint32 Index) const {
    const quint32 id = TranslationAt(Index).TranslationID();
    std::u16string name(255, u'\0');
    name.resize(version::languageName(id, name.data(), static_cast<std::uint32_t>(name.size())));
    return QString::fromStdU16String(name);
}

QString TVersionInfo::GetString(const QString& Key, int Index) const {
    const TTranslationRec& rec = TranslationAt(Index);
    return GetString(Key, rec.LanguageID, rec.CharsetID);
}

QString TVersionInfo::GetString(const QString& Key, int LanguageID, int CharsetID) const {
    // "%.4x%.4x" in upper case: 0x0409 with 0x04E4 is the table key "040904E4".
    const auto hex = [](int v) {
        return QString::number(static_cast<uint>(v), 16).toUpper().rightJustified(4, u'0');
    };
    return GetString(Key, hex(LanguageID) + hex(CharsetID));
}

QString TVersionInfo::GetString(const QString& Key, const QString& TranslationID) const {
    if (!FValid) {
        return QString();
    }
    const QString path = QStringLiteral("\\StringFileInfo\\%1\\%2").arg(TranslationID, Key);
    const auto value = version::queryValue(
        version::Bytes(FVersionBuffer.data(), FVersionBuffer.size()), utf16(path));
    return value ? QString::fromStdU16String(version::valueText(*value)) : QString();
}

QString TVersionInfo::DoGetString(const QString& Key) const {
    return GetString(Key, 0);
}

qint64 TVersionInfo::FileVersion() const {
    return FFileInfo ? halves(FFileInfo->dwFileVersionMS, FFileInfo->dwFileVersionLS) : 0;
}

qint64 TVersionInfo::ProductVersion() const {
    return FFileInfo ? halves(FFileInfo->dwProductVersionMS, FFileInfo->dwProductVersionLS) : 0;
}

quint32 TVersionInfo::FileFlags() const {
    return FFileInfo ? FFileInfo->dwFileFlags & FFileInfo->dwFileFlagsMask : 0;
}

quint32 TVersionInfo::OS() const {
    return FFileInfo ? FFileInfo->dwFileOS : 0;
}

quint32 TVersionInfo::FileType() const {
    return FFileInfo ? FFileInfo->dwFileType : 0;
}

quint32 TVersionInfo::FileSubType() const {
    return FFileInfo ? FFileInfo->dwFileSubtype : 0;
}

qint64 TVersionInfo::FileDate() const {
    return FFileInfo ? halves(FFileInfo->dwFileDateMS, FFileInfo->dwFileDateLS) : 0;
}
