#ifndef BOARDRUNLAUNCHER_H
#define BOARDRUNLAUNCHER_H

#include <QHash>

#include "programmer/ProgrammerSettings.h"
#include "station/RunLauncher.h"

class BoardRun;

// The station's runs on real ports: a BoardRun per board, its own thread building its own
// Programmer from the settings; the held-port probe is the serial layer's lock. Owned by the main
// thread; the runs' events reach it queued and are told on from there.
class BoardRunLauncher : public RunLauncher
{
    Q_OBJECT
public:
    explicit BoardRunLauncher(const ProgrammerSettings &settings, QObject *parent = nullptr);
    // Runs still going are let go, as detachAll does.
    ~BoardRunLauncher() override;

    bool heldElsewhere(const QString &location) override;
    void launch(const PortEntry &port, const RunInputs &inputs) override;
    qint64 elapsedMs(const QString &location) const override;
    void deliverQueued() override;
    void detachAll() override;

private:
    ProgrammerSettings m_settings;
    QHash<QString, BoardRun *> m_runs; // by location
};

#endif // BOARDRUNLAUNCHER_H
