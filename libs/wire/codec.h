#pragma once
// The wire protocol's pure parts, shared by the client and the server: the JSON table codec,
// value encodings, URL paths, the session header and the answer envelopes. Bytes in, result out;
// no sockets.
//
// Tables travel as {"table":[[Name, DataType, Ordinal, SubType, Scale, Size, Precision,
// ChildPosition, Nullable, Hidden, ParameterDirection, ValueParameter, Literal], ...],
// "<Name>":[row0, row1, ...], ..., "keys":["ID_..."]}. A nested cell is a whole table object.
// Strings are UTF-8 on the wire and in packets alike, so a cell travels as it is.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "values/provider.h"
#include "values/value.h"

namespace wire {

// Malformed or unexpected wire data. The message says what was wrong, in Spanish, because it ends
// up in front of the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- Values --------------------------------------------------------------------------------
// "yyyy-MM-dd HH:mm:ss.SSS", 4-digit zero-padded year, milliseconds rounded.
std::string formatDateTime(formats::DateTime value);
formats::DateTime parseDateTime(std::string_view text);  // raises Error
// The shortest text that reads back to the same double, with ".".
std::string formatDouble(double value);
// Strict decimal parsing for path segments; raise Error naming the text.
double parseDouble(std::string_view text);
std::int32_t parseInt(std::string_view text);

// --- Tables --------------------------------------------------------------------------------
// What a decoded table may hold, checked from the sizes of its arrays before any value is read,
// so that a small hostile text cannot make the decoder build something far larger than it. Rows
// and cells count the detail tables of nested cells too. The decoding itself is linear in its
// input (names are looked up in hash sets, never compared pairwise): the client decodes answers
// and the server deltas with the same code.
struct TableLimits {
    std::size_t columns = 1024;    // per table; the richest catalogue has a few dozen
    std::size_t rows = 1000000;    // in all
    std::size_t cells = 20000000;  // rows times columns, in all
};
nlohmann::json encodeTable(const values::Packet& packet);
values::Packet decodeTable(const nlohmann::json& table,
                           const TableLimits& limits = {});  // raises Error
// Deltas carry a first column "RowState" (1 insert, 2 delete, 4 modify; a modify row is followed by
// its original values with RowState 0). Nested cells carry the detail delta.
nlohmann::json encodeDelta(const values::Packet& delta);
values::Packet decodeDelta(const nlohmann::json& table,
                           const TableLimits& limits = {});  // raises Error
// The rejected rows of AS_ApplyUpdates, as a table with the columns ERROR_PATH (text "i.f.j"),
// UPDATE_KIND (1/2/4), MESSAGE, SKIPPED (0/1).
nlohmann::json encodeRejected(const std::vector<values::RejectedRow>& rows);
std::vector<values::RejectedRow> decodeRejected(const nlohmann::json& table);  // raises Error

// --- Paths ---------------------------------------------------------------------------------
std::string percentEncode(std::string_view utf8);  // RFC 3986 unreserved characters kept
std::string percentDecode(std::string_view text);  // raises Error on a bad escape
// "/datasnap/rest/TsmModulo/GetPlan/a/b/" -> {"datasnap","rest","TsmModulo","GetPlan","a","b"}:
// split on "/", each segment percent-decoded; empty segments between two parameters are kept,
// the one after the final "/" is not.
std::vector<std::string> splitPath(std::string_view path);
// The same segments without a string each: views into the path itself where a segment has no
// escape, into the object's own buffer otherwise, so that a server splits every request's path
// without allocating (short paths; a long one costs one allocation). Raises Error on a bad escape.
// The views live as long as the object and the path.
class PathSegments final {
public:
    explicit PathSegments(std::string_view path);
    PathSegments(const PathSegments&) = delete;
    PathSegments& operator=(const PathSegments&) = delete;
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    std::string_view operator[](std::size_t i) const {
        return m_more.empty() ? m_inline[i] : m_more[i];
    }

private:
    static constexpr std::size_t kInline = 12;
    static constexpr std::size_t kInlineChars = 512;
    std::string_view add(std::string_view segment);
    std::size_t m_count = 0;
    std::array<std::string_view, kInline> m_inline{};
    std::vector<std::string_view> m_more;
    std::array<char, kInlineChars> m_chars{};
    std::string m_heap;  // the decoded text of a path longer than m_chars
    char* m_next = nullptr;
};
// "/<context>rest/<cls>/<method>/<p1>/.../" with each parameter percent-encoded; quoted puts the
// method name in %22...%22 (POST calls of a method by its exact name).
std::string methodPath(std::string_view context, std::string_view cls, std::string_view method,
                       const std::vector<std::string>& params, bool quoted = false);

// --- Session header ------------------------------------------------------------------------
std::string sessionPragma(std::string_view id, std::int64_t expiresMs);  // answer of a connect
std::string sessionRequestPragma(std::string_view id);                   // on later calls
// The session id of a Pragma header ("dssession=<id>,..."), if any.
std::optional<std::string> sessionFromPragma(std::string_view pragma);
// The same, as a view into the header.
std::optional<std::string_view> sessionIn(std::string_view pragma);

// --- Envelopes -----------------------------------------------------------------------------
std::string resultEnvelope(const nlohmann::json& results);  // {"result":[...]}
std::string errorEnvelope(std::string_view message);        // {"error":"..."}
std::string sessionExpiredEnvelope(std::string_view message);

// The server's error answer: the message to show.
class RemoteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The session is unknown or expired (403 with {"SessionExpired":...}).
class SessionExpired : public RemoteError {
public:
    using RemoteError::RemoteError;
};

// Reads an answer body: the "result" array, or raises RemoteError / SessionExpired with the
// server's message, or Error when the body is not a protocol answer. A body nested deeper than
// kMaxJsonDepth is refused before it is parsed (see nestingWithin).
nlohmann::json parseAnswer(std::string_view body, int status);

// --- JSON from a peer ------------------------------------------------------------------------
// nlohmann's dump, copy and comparison recurse once per level of nesting, so a hostile text of a
// few hundred kilobytes ("[[[[...") would exhaust the stack of whoever touches the parsed value.
// Our deepest legitimate document (16 levels of nested tables inside an answer) stays far below.
inline constexpr int kMaxJsonDepth = 64;
// True when no array or object in text opens deeper than maxDepth levels. A linear scan that
// skips string contents; it does not check that text is JSON.
bool nestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace wire
