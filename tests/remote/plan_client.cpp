// A client of the planning server for the deployment test (tests/server/deploy_test.py): the
// program's own server link, remote::Connection with its one reconnect, asks for plans through
// the address it is given (nginx in front of several servers). One line per plan on standard
// output; with --step it waits for a line on standard input before each plan, so that the test
// can tell which server answered it, or kill one, between two plans.
//
//   remote_plan_client HOST PORT EDITION PLANS ID_TIPO ID_ESTACION AAAA-MM-DD HA HUMEDAD [--step]
//
// The last line gives the sessions the connection opened (1 when no plan met a session error).
// Exits 1 at the first plan that fails, with its error on standard error.

#include <QCoreApplication>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "remote/connection.h"
#include "remote/servermethod.h"
#include "wire/methods.h"

int main(int argc, char** argv) {
    // The server link reports through an event loop; the waiting forms run one per request.
    QCoreApplication application(argc, argv);
    std::vector<std::string> args;
    bool step = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--step") {
            step = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.size() != 9 || args[6].size() != 10) {
        std::cerr << "uso: remote_plan_client HOST PUERTO EDICION PLANES ID_TIPO ID_ESTACION "
                     "AAAA-MM-DD HA HUMEDAD [--step]\n";
        return 2;
    }
    const int plans = std::atoi(args[3].c_str());
    try {
        remote::Connection c;
        c.setParam("HostName", args[0]);
        c.setParam("Port", args[1]);
        c.setParam("ServerConnection", "TsmModulo.GetConnection" + args[2]);
        remote::ServerMethod ssm(c);
        ssm.declare(wire::getPlanMethod());
        auto& p = ssm.params();
        p.paramByName("idTipo").setAsString(args[4]);
        p.paramByName("idEstacion").setAsString(args[5]);
        p.paramByName("FechaSiembra")
            .setAsDateTime(formats::encodeDate(std::atoi(args[6].substr(0, 4).c_str()),
                                               std::atoi(args[6].substr(5, 2).c_str()),
                                               std::atoi(args[6].substr(8, 2).c_str())));
        p.paramByName("ha").setAsFloat(std::atof(args[7].c_str()));
        p.paramByName("humedad").setAsFloat(std::atof(args[8].c_str()));
        for (int i = 1; i <= plans; ++i) {
            std::string go;
            if (step && !std::getline(std::cin, go)) {
                break;
            }
            const values::Packet plan = ssm.executeAndWait();
            if (plan.rows.empty()) {
                std::cerr << "el plan " << i << " no trae riegos\n";
                return 1;
            }
            std::cout << "plan " << i << ": " << plan.rows.size() << " riegos, sesiones "
                      << c.sessionsOpened() << std::endl;
        }
        std::cout << "sesiones abiertas: " << c.sessionsOpened() << std::endl;
        c.closeAndWait();
    } catch (const std::exception& e) {
        std::cerr << "falla: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
