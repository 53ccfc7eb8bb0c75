#include "server/config.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "server/base/paths.h"
#include "server/options.h"

namespace server {

namespace {

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// Options that choose what the program does, or that only make sense typed by a person: a service
// that picked them up from its file would stop serving.
bool commandLineOnly(std::string_view name) {
    static constexpr std::array<std::string_view, 7> names{
        "config", "help", "h", "add-editor", "iterations", "import-weather", "station"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs the command-line parser on arguments alone, for what it accepts or refuses.
void parseArguments(const std::vector<std::string>& args) {
    std::vector<std::string> all{"tovenal-server"};
    all.insert(all.end(), args.begin(), args.end());
    const ArgList list(std::move(all));
    (void)parseOptions(list.argc(), list.argv());
}

bool isTrue(std::string_view v) {
    return v == "true" || v == "yes" || v == "on" || v == "1" || v == "sí" || v == "si";
}

bool isFalse(std::string_view v) {
    return v == "false" || v == "no" || v == "off" || v == "0";
}

}  // namespace

ArgList::ArgList(std::vector<std::string> args) : m_args(std::move(args)) {
    m_pointers.reserve(m_args.size());
    for (const auto& a : m_args) {
        m_pointers.push_back(a.c_str());
    }
}

std::vector<std::string> readConfigFile(const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("no se pudo leer el archivo de configuración " + path);
    }
    struct Setting {
        int line;
        std::vector<std::string> args;
    };
    std::vector<Setting> settings;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto where = [&] { return path + ":" + std::to_string(number) + ": "; };
        const auto hash = line.find('#');
        const std::string text = trim(std::string_view(line).substr(0, hash));
        if (text.empty()) {
            continue;
        }
        const auto eq = text.find('=');
        const std::string name = trim(std::string_view(text).substr(0, eq));
        const std::string value =
            eq == std::string::npos ? std::string() : trim(std::string_view(text).substr(eq + 1));
        if (name.empty() || name.starts_with('-') ||
            name.find_first_of(" \t") != std::string::npos) {
            throw std::runtime_error(where() + "se esperaba «nombre = valor»: " + text);
        }
        if (commandLineOnly(name)) {
            throw std::runtime_error(where() + name +
                                     " sólo se acepta en la línea de órdenes, no en el archivo");
        }
        // A switch (an option without a value, such as quiet) is written `quiet`, `quiet = sí`
        // or `quiet = no`; every other option carries its value. The parser tells which is which.
        std::vector<std::string> args{"--" + name};
        std::string alone;  // what the parser says of the name without a value
        try {
            parseArguments(args);
        } catch (const std::exception& e) {
            alone = e.what();
        }
        if (alone.empty()) {
            if (isFalse(value)) {
                continue;
            }
            if (!value.empty() && !isTrue(value)) {
                throw std::runtime_error(where() + name + " espera sí o no: '" + value + "'");
            }
        } else {
            if (value.empty()) {
                throw std::runtime_error(where() + alone);
            }
            args.push_back(value);
        }
        settings.push_back({number, std::move(args)});
    }
    if (in.bad()) {
        throw std::runtime_error("no se pudo leer el archivo de configuración " + path);
    }
    std::vector<std::string> out;
    for (const auto& s : settings) {
        out.insert(out.end(), s.args.begin(), s.args.end());
    }
    // The file must stand on its own. When it does not, the first setting the parser refuses by
    // itself names the line; a rule between settings (a certificate without its key) names the
    // file.
    try {
        parseArguments(out);
    } catch (const std::exception& whole) {
        for (const auto& s : settings) {
            try {
                parseArguments(s.args);
            } catch (const std::exception& e) {
                throw std::runtime_error(path + ":" + std::to_string(s.line) + ": " + e.what());
            }
        }
        throw std::runtime_error(path + ": " + whole.what());
    }
    return out;
}

std::optional<std::vector<std::string>> withConfigFile(int argc, const char* const* argv) {
    std::vector<std::string> rest;
    std::optional<std::string> file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--config") {
            if (i + 1 >= argc) {
                throw std::runtime_error("--config necesita un ARCHIVO");
            }
            if (file) {
                throw std::runtime_error("--config se dio dos veces");
            }
            file = argv[++i];
        } else {
            rest.emplace_back(a);
        }
    }
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::string> out{argc > 0 ? argv[0] : "tovenal-server"};
    const auto settings = readConfigFile(*file);
    out.insert(out.end(), settings.begin(), settings.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::string bundledDatabase(const std::string& exeDir) {
    std::string built = exeDir + "/../data/tovenal.db";
    std::string installed = exeDir + "/../share/tovenal-server/tovenal.db";
    std::error_code ec;
    if (!std::filesystem::exists(built, ec) && std::filesystem::exists(installed, ec)) {
        return installed;
    }
    return built;
}

}  // namespace server
