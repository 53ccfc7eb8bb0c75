#include "../support/loopback.h"
#include "dmsession.h"

int main(int argc, char** argv) {
    return runWithDataModule(argc, argv, QString::fromLatin1(testnet::loopback(52)), "ToveGranos");
}
