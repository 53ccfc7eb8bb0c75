#pragma once
// The independent tools the version tests compare against: binutils-mingw-w64's windres and ld,
// and the host's objcopy. Each helper runs the real program in a temporary folder.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace testing_version {

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// Runs a program found on PATH; false (with its output in log) when it is missing or fails.
bool run(const QString& program, const QStringList& args, QString* log = nullptr);

// One resource of a .res file.
struct Resource {
    std::uint16_t type = 0;
    std::uint16_t name = 0;
    std::uint16_t language = 0;
    QByteArray data;
};
std::vector<Resource> parseRes(const QByteArray& res);

// windres compiling a script to a .res file; empty (and log filled) on failure.
QByteArray windresRes(const QString& rcPath, QString* log = nullptr);

// A minimal PE executable holding only the resources of rcPath, linked by ld from windres's
// COFF object: PE32+ for x86-64, PE32 for i386. Returns its path, empty on failure.
QString linkPe(const QString& rcPath, const QString& dir, bool pe32, QString* log = nullptr);

// An ELF object with the bytes in the version section, written by objcopy for any of its
// targets (elf32-little, elf32-big, elf64-big, ...). Returns its path, empty on failure.
QString elfObject(const QByteArray& block, const QString& target, const QString& dir);

// The compiled block of a script, through our compiler.
QByteArray ourBlock(const QByteArray& script);

}  // namespace testing_version
