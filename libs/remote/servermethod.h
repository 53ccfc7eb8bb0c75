#pragma once
// A command that runs one server method ("Class.Method") through a connection: its input
// parameters travel as path segments in declaration order, and the method's returned table comes
// back as a packet.

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "remote/connection.h"
#include "values/params.h"
#include "values/value.h"

namespace wire {
struct ServerMethodDef;
}

namespace remote {

class Connection;

class ServerMethod final {
public:
    explicit ServerMethod(Connection& connection);

    Connection& connection() const { return m_connection; }
    // "<server class>.<method>".
    const std::string& commandText() const { return m_commandText; }
    void setCommandText(std::string text) { m_commandText = std::move(text); }
    // Takes the command text and the parameters of a method the protocol declares.
    void declare(const wire::ServerMethodDef& method);
    values::Params& params() { return m_params; }
    const values::Params& params() const { return m_params; }

    // Runs the method with the current input values; done gets the table it returned. Values are
    // sent by the parameter's type: wide strings as given, doubles in their shortest exact text,
    // date-times as "yyyy-MM-dd HH:mm:ss.SSS", null as an empty segment. The failure is one of
    // the connection's, wire::RemoteError with the server's message, or wire::Error for a bad
    // answer.
    using Delivered =
        std::function<void(const values::Packet& table, const std::exception_ptr& failure)>;
    Connection::CallHandle execute(Delivered done);
    // The same, waiting for the end (see Connection::callAndWait): tools and tests only.
    values::Packet executeAndWait();

private:
    std::pair<std::string, std::string> target() const;  // class and method; raises wire::Error
    std::vector<std::string> segments() const;

    Connection& m_connection;
    std::string m_commandText;
    values::Params m_params;
};

}  // namespace remote
