#ifndef RECORDEXPORTFILE_H
#define RECORDEXPORTFILE_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// An export written a run at a time and kept whole or not at all: a temporary file in the path's
// folder, renamed into place by commit, so that a failure leaves a file already there as it was.
class RecordExportFile
{
public:
    explicit RecordExportFile(const QString &path);

    // Each false with "cannot write PATH: reason".
    bool open(QString *error);
    bool write(const QByteArray &bytes, QString *error);
    bool commit(QString *error);

private:
    bool failed(QString *error);

    QString m_path;
    QSaveFile m_file;
};

#endif // RECORDEXPORTFILE_H
