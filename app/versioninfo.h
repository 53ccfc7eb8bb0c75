#pragma once
// TVersionInfo: the version resource of an executable file (ours or any other): the fixed part,
// the translation list and the strings of each translation's string table.

#include <QString>
#include <QtGlobal>

#include <vector>

// One entry of the translation list, as the block stores it: the language in the low word and
// the code page in the high word.
struct TTranslationRec {
    quint16 LanguageID;
    quint16 CharsetID;

    quint32 TranslationID() const {
        return static_cast<quint32>(LanguageID) | (static_cast<quint32>(CharsetID) << 16);
    }
};
static_assert(sizeof(TTranslationRec) == 4);

// The list itself, read in place in the block's buffer.
using TTranslationTable = TTranslationRec[];
using PTranslationTable = const TTranslationRec*;

// The fixed part of a version block, thirteen 32-bit values.
struct TVSFixedFileInfo {
    quint32 dwSignature;
    quint32 dwStrucVersion;
    quint32 dwFileVersionMS;
    quint32 dwFileVersionLS;
    quint32 dwProductVersionMS;
    quint32 dwProductVersionLS;
    quint32 dwFileFlagsMask;
    quint32 dwFileFlags;
    quint32 dwFileOS;
    quint32 dwFileType;
    quint32 dwFileSubtype;
    quint32 dwFileDateMS;
    quint32 dwFileDateLS;
};
static_assert(sizeof(TVSFixedFileInfo) == 52);

class TVersionInfo {
public:
    explicit TVersionInfo(const QString& Filename);
    virtual ~TVersionInfo();
    TVersionInfo(const TVersionInfo&) = delete;
    TVersionInfo& operator=(const TVersionInfo&) = delete;

    // "1.0.0.0" from the four 16-bit numbers of a version, most significant first.
    static QString VersionToString(qint64 Version);
    // The inverse for up to four dot-separated decimal numbers; a part that is not a number
    // raises formats::ConvertError "'<part>' is not a valid integer value".
    static qint64 StringToVersion(const QString& Value);

    QString GetString(const QString& Key, int LanguageID, int CharsetID) const;
    QString GetString(const QString& Key, const QString& TranslationID) const;
    QString GetString(const QString& Key, int Index) const;

    bool Valid() const { return FValid; }
    qint64 FileVersion() const;
    qint64 ProductVersion() const;
    quint32 FileFlags() const;
    quint32 OS() const;
    quint32 FileType() const;
    quint32 FileSubType() const;
    qint64 FileDate() const;
    qint32 TranslationCount() const { return FTranslationCount; }

    // The string Key of the first translation; raises "List index out of bounds (0)" when the
    // block has no translation.
    QString Strings(const QString& Key) const { return DoGetString(Key); }
    QString operator[](const QString& Key) const { return DoGetString(Key); }
    quint16 LanguageID(qint32 Index) const { return GetLanguage(Index); }
    quint16 CharsetID(qint32 Index) const { return GetCharset(Index); }
    QString LanguageNames(qint32 Index) const { return GetLanguageName(Index); }

private:
    QString DoGetString(const QString& Key) const;
    quint16 GetLanguage(qint32 Index) const;
    quint16 GetCharset(qint32 Index) const;
    QString GetLanguageName(qint32 Index) const;
    const TTranslationRec& TranslationAt(qint32 Index) const;

    std::vector<quint8> FVersionBuffer;  // the whole block; empty when not valid
    bool FValid = false;
    const TVSFixedFileInfo* FFileInfo = nullptr;
    PTranslationTable FTranslationTable = nullptr;
    qint32 FTranslationCount = 0;
};
