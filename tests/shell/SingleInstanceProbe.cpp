// Plays a second launch: single_instance_probe <socket path> [arguments...]
// prints the outcome of SingleInstance::start and exits with 0 for HandedOver,
// 2 for Unresponsive, 3 for Primary, 4 for Unavailable.
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return 64;
    SingleInstance instance(arguments.takeFirst());
    switch (instance.start(arguments)) {
    case SingleInstance::Outcome::HandedOver:
        std::puts("HandedOver");
        return 0;
    case SingleInstance::Outcome::Unresponsive:
        std::puts("Unresponsive");
        return 2;
    case SingleInstance::Outcome::Primary:
        std::puts("Primary");
        return 3;
    case SingleInstance::Outcome::Unavailable:
        std::puts("Unavailable");
        return 4;
    }
    return 1;
}
