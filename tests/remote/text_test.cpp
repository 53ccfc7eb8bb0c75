// An editor's text outside every 8-bit code page, from the editor's request to the store and back
// to what the program shows: the real server on a copy of the bundled database, the editor's
// change sent as the protocol has it (editors write with their own tools, over HTTP Basic), then
// the program's own link, dataset and table model reading the catalogue.

#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "../support/loopback.h"
#include "data/dataset.h"
#include "remote/catalogueprovider.h"
#include "remote/connection.h"
#include "remote/providerconnection.h"
#include "support/servers.h"
#include "widgets/datasetmodel.h"
#include "wire/codec.h"

namespace {

namespace fs = std::filesystem;

const char* const kServer = testnet::loopback(38);

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A folder of the test's own, removed with it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tovenal-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The editors file, written by the server's own command with the password on its standard input.
void addEditor(const fs::path& file, const std::string& name, const std::string& password) {
    const std::string command = "printf '%s\\n' '" + password + "' | '" +
                                environment("TOVENAL_BIN_DIR") + "/tovenal-server' --editors '" +
                                file.string() + "' --add-editor " + name + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

nlohmann::json connectSettings() {
    return {{"DriverName", "Datasnap"},
            {"CommunicationProtocol", "http"},
            {"HostName", kServer},
            {"Port", std::to_string(testsupport::kPort)},
            {"DatasnapContext", "datasnap/"},
            {"ServerConnection", "TsmModulo.GetConnectionToveGranos"}};
}

void pointAt(remote::Connection& c) {
    c.setParam("HostName", kServer);
    c.setParam("ServerConnection", "TsmModulo.GetConnectionToveGranos");
}

int columnOf(const values::Packet& p, const std::string& name) {
    for (std::size_t i = 0; i < p.fields.size(); ++i) {
        if (p.fields[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

TEST(Text, AnEditorsTextBeyondAnyCodePageIsStoredAndShownAsWritten) {
    const std::string written = "Migajón 日本 🌽";
    TempDir dir;
    const fs::path db = dir.path / "tovenal.db";
    fs::copy_file(environment("TOVENAL_DB_FILE"), db);
    addEditor(dir.path / "editores", "ana", "clave de ana");
    testsupport::PlanningServer server(
        kServer, {"--db", db.string(), "--editors", (dir.path / "editores").string()});

    // The first soil as the catalogue gives it, renamed by the editor.
    remote::Connection reader;
    pointAt(reader);
    remote::ProviderConnection readerLink(reader);
    const values::Packet soils = readerLink.getRecordsAndWait("dspSuelos");
    ASSERT_FALSE(soils.rows.empty());
    const int nombre = columnOf(soils, "NOMBRE");
    const int id = columnOf(soils, "ID_SUELO");
    ASSERT_GE(nombre, 0);
    ASSERT_GE(id, 0);
    values::Packet delta;
    delta.fields = soils.fields;
    values::Row renamed = soils.rows[0];
    renamed.original = renamed.values;
    renamed.values[static_cast<std::size_t>(nombre)] = written;
    renamed.state = values::RowState::Modified;
    delta.rows.push_back(renamed);
    const std::string key = std::get<std::string>(renamed.values[static_cast<std::size_t>(id)]);

    httplib::Client editor(kServer, testsupport::kPort);
    httplib::Headers login = {{"Accept", "application/json"}};
    login.emplace(httplib::make_basic_authentication_header("ana", "clave de ana"));
    const auto connected = editor.Post("/datasnap/rest/DSAdmin/%22Connect%22/", login,
                                       connectSettings().dump(), "text/plain;charset=UTF-8");
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->status, 200) << connected->body;
    const auto session = wire::sessionFromPragma(connected->get_header_value("Pragma"));
    ASSERT_TRUE(session.has_value());
    const auto applied = editor.Post(
        "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/",
        {{"Accept", "application/json"}, {"Pragma", wire::sessionRequestPragma(*session)}},
        "{\"_parameters\":[" + wire::encodeDelta(delta).dump() + "]}", "text/plain;charset=UTF-8");
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->status, 200) << applied->body;
    EXPECT_EQ(nlohmann::json::parse(applied->body)["result"][0], 0) << applied->body;

    // A new session of the program: its dataset holds the name and its table model (the grid's and
    // the lookup boxes') shows it, character for character.
    remote::Connection program;
    pointAt(program);
    remote::ProviderConnection link(program);
    remote::CatalogueProvider suelos(link, "dspSuelos");
    data::Dataset cdsSuelo("cdsSuelo");
    cdsSuelo.setProvider(&suelos);
    cdsSuelo.open();
    ASSERT_TRUE(cdsSuelo.locate("ID_SUELO", values::Value(key)));
    EXPECT_EQ(cdsSuelo.fieldByName("NOMBRE").asString(), written);
    data::DataSource source(&cdsSuelo);
    widgets::DatasetModel model;
    model.setDataSource(&source);
    model.setColumns({{"NOMBRE", {}, {}, widgets::ColumnKind::Auto, false}});
    const QModelIndex shown = model.index(cdsSuelo.recNo(), 0);
    EXPECT_EQ(shown.data().toString(), QStringLiteral("Migajón 日本 🌽"));
    EXPECT_EQ(shown.data().toString().toStdString(), written);
}

}  // namespace
