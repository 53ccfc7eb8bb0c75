#pragma once
// The OLE2 compound file (version 3, 512-byte sectors) around the workbook: one storage, the root,
// holding one stream. Streams under 4,096 bytes live in the mini stream, as the format requires;
// FAT sectors are added as the file needs them, and DIFAT sectors once there are more than the 109
// the header can list.

#include <ostream>
#include <string_view>

namespace xls::detail {

inline constexpr char kWriteFailed[] =
    "No se pudo escribir el libro de Excel: falló la escritura de los datos.";

// Writes the whole file. Throws xls::Error when the stream fails.
void writeCompoundFile(std::ostream& out, std::u16string_view streamName, std::string_view stream);

}  // namespace xls::detail
