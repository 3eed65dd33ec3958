#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/StationArgumentParser.h"
#include "app/StationCommand.h"
#include "console/ConsoleOutput.h"
#include "gui/EngineerPassword.h"
#include "gui/StationWindow.h"
#include "gui/WindowSettings.h"
#include "system/StationSystem.h"
#include "system/StopRequests.h"
#include "Version.h"

#include <algorithm>

// velkora-station-gui: the production station in a window. Without arguments it opens with the
// last session's settings; with the station's command line, with those (--help, --version and --list
// as velkora-station, without a window; --once starts at once and ends with the station's exit code;
// --job opens the window in operator mode on the job).
namespace {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationName(QStringLiteral("velkora-station-gui"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION_TEXT));
}

// What the command line asks without a window: the help, the version, the list of ports.
bool windowless(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "--help-all" || argument == "-?"
            || argument == "-v" || argument == "--version" || argument == "--list")
            return true;
    }
    return false;
}

// --set-engineer-password: the password that unlocks jobs, read twice from standard input without
// being shown, kept as a salted key in the machine's settings (an administrator's to write).
int setEngineerPassword()
{
    const bool english = WindowSettings::desktopEnglish();
    const auto text = [english](const char *en, const char *ru) { return QString::fromUtf8(english ? en : ru); };
    const QString path = EngineerPassword::path();
    ConsoleOutput::writeError(text("The line engineer's password for %1: ", "Пароль инженера линии для %1: ").arg(path));
    QString password;
    QString again;
    if (!StationSystem::readHiddenLine(&password) || password.isEmpty()) {
        ConsoleOutput::writeError(text("No password given: nothing changed.\n", "Пароль не введён: ничего не изменено.\n"));
        return 1;
    }
    ConsoleOutput::writeError(text("Again: ", "Ещё раз: "));
    if (!StationSystem::readHiddenLine(&again) || again != password) {
        ConsoleOutput::writeError(text("The two differ: nothing changed.\n", "Пароли не совпадают: ничего не изменено.\n"));
        return 1;
    }
    QString error;
    if (!EngineerPassword::make(password).write(path, &error)) {
        ConsoleOutput::writeError(text("%1 cannot be written (%2): run this as an administrator.\n",
                                       "%1 не записывается (%2): запустите это от имени администратора.\n")
                                      .arg(path, error));
        return 1;
    }
    ConsoleOutput::writeError(text("The password is set in %1.\n", "Пароль задан в %1.\n").arg(path));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && QByteArray(argv[1]) == "--set-engineer-password") {
        QCoreApplication app(argc, argv);
        ConsoleOutput::install();
        nameApplication();
        return setEngineerPassword();
    }
    if (windowless(argc, argv)) {
        QCoreApplication app(argc, argv);
        ConsoleOutput::install();
        nameApplication();
        // Help and version end the process inside.
        return StationCommand().run(app.arguments());
    }
    QApplication app(argc, argv);
    ConsoleOutput::install();
    nameApplication();
    QGuiApplication::setDesktopFileName(QStringLiteral("velkora-station-gui"));

    const QStringList arguments = app.arguments();
    StationSettings settings;
    StationWindow window;
    if (arguments.size() > 1) {
        StationArgumentParser parser;
        QString refusal;
        // Help, version and syntax errors end the process inside parse, as for velkora-station.
        if (!parser.parse(arguments, &settings, &refusal)) {
            ConsoleOutput::writeError(refusal + QLatin1Char('\n'));
            // A job refused is the operator's whole shift: said where the operator looks, too.
            const bool job = std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
                return argument == QLatin1String("--job") || argument.startsWith(QLatin1String("--job="));
            });
            if (job)
                QMessageBox::critical(nullptr, QStringLiteral("velkora-station-gui"), refusal);
            return 1;
        }
        window.setSettings(settings);
    } else {
        window.loadSettings();
    }

    // The process ends here, never by the last window closing: a station the window stopped is
    // let finish (its own end is bounded), an open under way is let go at once.
    app.setQuitOnLastWindowClosed(false);
    bool quitting = false;
    // Ended before its station ran (an open let go): with --once, as a station that did not start.
    const int notStarted = settings.once ? 1 : 0;
    // Ctrl+C in the terminal the window was started from, as for velkora-station: the first stops
    // the station and ends the program once the running boards have finished; the second, as Stop
    // again, ends them at once. While the record opens, the open is let go and the program ends.
    StopRequests stopRequests;
    if (stopRequests.install()) {
        QObject::connect(&stopRequests, &StopRequests::stopRequested, &window, [&window, &quitting, notStarted]() {
            quitting = true;
            window.stop();
            if (!window.isStationRunning())
                QCoreApplication::exit(notStarted);
        });
        QObject::connect(&stopRequests, &StopRequests::interruptRequested, &window, [&window, notStarted]() {
            if (window.isStationRunning())
                window.interrupt();
            else
                QCoreApplication::exit(notStarted);
        });
    }
    // The window closed has stopped its station, or let its open go: the program ends with it.
    QObject::connect(&window, &StationWindow::closed, &app, [&window, &quitting, notStarted]() {
        quitting = true;
        if (!window.isStationRunning())
            QCoreApplication::exit(notStarted);
    });
    // At once: the records are written, the settings kept, and the runs' threads must not go on.
    QObject::connect(&window, &StationWindow::interrupted, &stopRequests, &StopRequests::endAsInterrupted,
                     Qt::DirectConnection);
    QObject::connect(&window, &StationWindow::stationFinished, &app, [&quitting, &settings](int exitCode) {
        if (quitting || settings.once)
            QCoreApplication::exit(exitCode);
    });
    if (settings.once) {
        // A refusal, before the open or from it, ends the program as velkora-station's does.
        QObject::connect(&window, &StationWindow::startAnswered, &app, [](bool started) {
            if (!started)
                QCoreApplication::exit(1);
        });
        QTimer::singleShot(0, &window, [&window]() {
            if (!window.start())
                QCoreApplication::exit(1);
        });
    }
    window.show();
    return app.exec();
}
