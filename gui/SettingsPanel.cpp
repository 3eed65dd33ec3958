#include "gui/SettingsPanel.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/StationArgumentParser.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/RunInputs.h"
#include "programmer/RunListener.h"
#include "records/RecordTarget.h"
#include "station/SerialNumberPatch.h"
#include "records/SerialNumberState.h"
#include "target/LineRate.h"

namespace {

constexpr int CheckDelayMs = 200;

// The lines the programmer refuses its files and rate with.
class RefusalCollector : public RunListener
{
public:
    void stepFailed(RunStep step, const RunError &error) override
    {
        if (step == RunStep::Arguments)
            lines += error.lines;
    }
    QVector<RunMessage> lines;
};

QString sha256Start(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex().left(12));
}

QString numberText(quint32 value, bool hex)
{
    return hex ? QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'))
               : QString::number(value);
}

} // namespace

SettingsPanel::SettingsPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings"));
    m_checkLater.setSingleShot(true);
    m_checkLater.setInterval(CheckDelayMs);
    connect(&m_checkLater, &QTimer::timeout, this, &SettingsPanel::check);

    const auto remember = [this](QWidget *widget, const char *english, const char *russian) {
        m_texts.append(qMakePair(widget, qMakePair(english, russian)));
        return widget;
    };
    const auto fileRow = [this, &remember](const char *name, QLineEdit **field, QLabel **info, bool save) {
        auto *row = new QHBoxLayout;
        *field = new QLineEdit(this);
        (*field)->setObjectName(QString::fromLatin1(name));
        auto *browse = new QPushButton(QStringLiteral("..."), this);
        browse->setObjectName(QString::fromLatin1(name) + QStringLiteral("Browse"));
        remember(browse, "Choose...", "Выбрать...");
        row->addWidget(*field, 1);
        row->addWidget(browse);
        connect(*field, &QLineEdit::textChanged, this, &SettingsPanel::edited);
        QLineEdit *target = *field;
        connect(browse, &QPushButton::clicked, this, [this, target, save]() { pickFile(target, save); });
        if (info) {
            *info = new QLabel(this);
            (*info)->setObjectName(QString::fromLatin1(name) + QStringLiteral("Info"));
            (*info)->setWordWrap(true);
            (*info)->setTextFormat(Qt::PlainText);
        }
        return row;
    };

    auto *files = new QGroupBox(this);
    remember(files, "Files", "Файлы");
    auto *filesLayout = new QFormLayout(files);
    auto *loaderLabel = new QLabel(this);
    remember(loaderLabel, "Loader", "Загрузчик");
    filesLayout->addRow(loaderLabel, fileRow("loader", &m_loader, &m_loaderInfo, false));
    filesLayout->addRow(QString(), m_loaderInfo);
    auto *programLabel = new QLabel(this);
    remember(programLabel, "Program", "Программа");
    filesLayout->addRow(programLabel, fileRow("program", &m_program, &m_programInfo, false));
    filesLayout->addRow(QString(), m_programInfo);

    auto *steps = new QGroupBox(this);
    remember(steps, "Steps", "Шаги");
    auto *stepsLayout = new QVBoxLayout(steps);
    const auto checkBox = [this, &remember, stepsLayout](const char *name, const char *english, const char *russian) {
        auto *box = new QCheckBox(this);
        box->setObjectName(QString::fromLatin1(name));
        remember(box, english, russian);
        stepsLayout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, &SettingsPanel::edited);
        return box;
    };
    m_verifyBootloader = checkBox("verify_bootloader", "Verify the loader (--verify_bootloader)", "Проверять загрузчик (--verify_bootloader)");
    m_erase = checkBox("erase", "Erase (--erase)", "Стирать (--erase)");
    m_load = checkBox("load", "Load the program (--load)", "Загружать программу (--load)");
    m_verifyProgram = checkBox("verify_program", "Verify the program (--verify_program)", "Проверять программу (--verify_program)");
    m_run = checkBox("run", "Run the program (--run)", "Запускать программу (--run)");
    auto *speedRow = new QHBoxLayout;
    auto *speedLabel = new QLabel(this);
    remember(speedLabel, "Speed (x 14400 baud)", "Скорость (x 14400 бод)");
    m_speed = new QSpinBox(this);
    m_speed->setObjectName(QStringLiteral("speed"));
    m_speed->setRange(0, 16);
    speedRow->addWidget(speedLabel);
    speedRow->addWidget(m_speed);
    speedRow->addStretch(1);
    stepsLayout->addLayout(speedRow);
    m_speedError = new QLabel(this);
    m_speedError->setObjectName(QStringLiteral("speedInfo"));
    m_speedError->setWordWrap(true);
    stepsLayout->addWidget(m_speedError);
    connect(m_speed, QOverload<int>::of(&QSpinBox::valueChanged), this, &SettingsPanel::edited);

    auto *station = new QGroupBox(this);
    remember(station, "Ports and record", "Порты и журнал");
    auto *stationLayout = new QFormLayout(station);
    m_ports = new QLineEdit(this);
    m_ports->setObjectName(QStringLiteral("ports"));
    connect(m_ports, &QLineEdit::textChanged, this, &SettingsPanel::edited);
    auto *portsLabel = new QLabel(this);
    remember(portsLabel, "Ports", "Порты");
    stationLayout->addRow(portsLabel, m_ports);
    auto *recordLabel = new QLabel(this);
    remember(recordLabel, "Record", "Журнал");
    stationLayout->addRow(recordLabel, fileRow("record", &m_record, &m_recordInfo, true));
    stationLayout->addRow(QString(), m_recordInfo);

    auto *serial = new QGroupBox(this);
    remember(serial, "Serial numbers", "Серийные номера");
    auto *serialLayout = new QFormLayout(serial);
    m_serial = new QCheckBox(this);
    m_serial->setObjectName(QStringLiteral("serial"));
    remember(m_serial, "Write a serial number into each board (--serial)", "Записывать серийный номер в каждую плату (--serial)");
    serialLayout->addRow(m_serial);
    m_serialAddress = new QLineEdit(QStringLiteral("0x0801FFFC"), this);
    m_serialAddress->setObjectName(QStringLiteral("serialAddress"));
    auto *addressLabel = new QLabel(this);
    remember(addressLabel, "Address", "Адрес");
    serialLayout->addRow(addressLabel, m_serialAddress);
    m_serialFirst = new QLineEdit(QStringLiteral("1"), this);
    m_serialFirst->setObjectName(QStringLiteral("serialFirst"));
    auto *firstLabel = new QLabel(this);
    remember(firstLabel, "First", "Первый");
    serialLayout->addRow(firstLabel, m_serialFirst);
    m_serialSeries = new QLineEdit(QStringLiteral("default"), this);
    m_serialSeries->setObjectName(QStringLiteral("serialSeries"));
    auto *seriesLabel = new QLabel(this);
    remember(seriesLabel, "Series (database)", "Серия (база данных)");
    serialLayout->addRow(seriesLabel, m_serialSeries);
    m_serialOverwrite = new QCheckBox(this);
    m_serialOverwrite->setObjectName(QStringLiteral("serialOverwrite"));
    remember(m_serialOverwrite, "May replace bytes of the program (--serial-overwrite)",
             "Может заменять байты программы (--serial-overwrite)");
    serialLayout->addRow(m_serialOverwrite);
    m_serialInfo = new QLabel(this);
    m_serialInfo->setObjectName(QStringLiteral("serialInfo"));
    m_serialInfo->setWordWrap(true);
    m_serialInfo->setTextFormat(Qt::PlainText);
    serialLayout->addRow(m_serialInfo);
    for (QLineEdit *field : {m_serialAddress, m_serialFirst, m_serialSeries})
        connect(field, &QLineEdit::textChanged, this, &SettingsPanel::edited);
    for (QCheckBox *box : {m_serial, m_serialOverwrite})
        connect(box, &QCheckBox::toggled, this, &SettingsPanel::edited);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(files);
    layout->addWidget(steps);
    layout->addWidget(station);
    layout->addWidget(serial);
    layout->addStretch(1);
    retranslate();
}

void SettingsPanel::setSettings(const StationSettings &settings)
{
    m_loader->setText(settings.programmer.bootloaderPath);
    m_program->setText(settings.programmer.programPath);
    const quint32 options = settings.programmer.options;
    m_verifyBootloader->setChecked(options & ProgrammerOptionsEnum::VerifyBootloader);
    m_erase->setChecked(options & ProgrammerOptionsEnum::Erase);
    m_load->setChecked(options & ProgrammerOptionsEnum::Load);
    m_verifyProgram->setChecked(options & ProgrammerOptionsEnum::VerifyProgram);
    m_run->setChecked(options & ProgrammerOptionsEnum::Run);
    // A value out of the box's range still reaches the check, as the command line gave it.
    m_speed->setRange(qMin(0, settings.programmer.speedMultiplier), qMax(16, settings.programmer.speedMultiplier));
    m_speed->setValue(settings.programmer.speedMultiplier);
    m_ports->setText(settings.portPatterns.join(QLatin1Char(' ')));
    m_record->setText(settings.recordPath);
    m_serial->setChecked(settings.serialNumbers);
    if (settings.serialNumbers) {
        m_serialAddress->setText(numberText(settings.serialAddress, true));
        m_serialFirst->setText(numberText(settings.serialFirst, false));
    }
    m_serialOverwrite->setChecked(settings.serialOverwrite);
    m_serialSeries->setText(settings.serialSeries);
    check();
}

StationSettings SettingsPanel::settings() const
{
    StationSettings settings;
    ProgrammerSettings &programmer = settings.programmer;
    programmer.english = m_english;
    programmer.bootloaderPath = m_loader->text();
    programmer.programPath = m_program->text();
    programmer.speedMultiplier = m_speed->value();
    quint32 options = 0;
    if (m_verifyBootloader->isChecked())
        options |= ProgrammerOptionsEnum::VerifyBootloader;
    if (m_erase->isChecked())
        options |= ProgrammerOptionsEnum::Erase;
    if (m_load->isChecked())
        options |= ProgrammerOptionsEnum::Load;
    if (m_verifyProgram->isChecked())
        options |= ProgrammerOptionsEnum::VerifyProgram;
    if (m_run->isChecked())
        options |= ProgrammerOptionsEnum::Run;
    programmer.options = options;
    settings.portPatterns = m_ports->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!m_record->text().trimmed().isEmpty())
        settings.recordPath = m_record->text().trimmed();
    settings.pathsGiven = true;
    settings.serialNumbers = m_serial->isChecked();
    if (settings.serialNumbers) {
        StationArgumentParser::parseSerialOption(m_serialAddress->text().trimmed() + QLatin1Char(':')
                                                     + m_serialFirst->text().trimmed(),
                                                 &settings.serialAddress, &settings.serialFirst);
    }
    settings.serialOverwrite = m_serialOverwrite->isChecked();
    if (!m_serialSeries->text().trimmed().isEmpty())
        settings.serialSeries = m_serialSeries->text().trimmed();
    return settings;
}

void SettingsPanel::setEnglish(bool english)
{
    m_english = english;
    retranslate();
    check();
}

void SettingsPanel::setLocked(bool locked)
{
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        child->setEnabled(!locked);
}

bool SettingsPanel::valid() const
{
    return m_valid;
}

void SettingsPanel::load(QSettings &store)
{
    StationSettings settings;
    ProgrammerSettings &programmer = settings.programmer;
    programmer.bootloaderPath = store.value(QStringLiteral("loader")).toString();
    programmer.programPath = store.value(QStringLiteral("program")).toString();
    programmer.options = store.value(QStringLiteral("switches"), 0).toUInt();
    programmer.speedMultiplier = store.value(QStringLiteral("speed"), 0).toInt();
    settings.portPatterns = store.value(QStringLiteral("ports")).toStringList();
    settings.recordPath = store.value(QStringLiteral("record"), settings.recordPath).toString();
    settings.serialNumbers = store.value(QStringLiteral("serial/enabled"), false).toBool();
    settings.serialAddress = store.value(QStringLiteral("serial/address"), 0x0801FFFCu).toUInt();
    settings.serialFirst = store.value(QStringLiteral("serial/first"), 1).toUInt();
    settings.serialOverwrite = store.value(QStringLiteral("serial/overwrite"), false).toBool();
    settings.serialSeries = store.value(QStringLiteral("serial/series"), settings.serialSeries).toString();
    setSettings(settings);
    if (!settings.serialNumbers) {
        m_serialAddress->setText(numberText(settings.serialAddress, true));
        m_serialFirst->setText(numberText(settings.serialFirst, false));
    }
}

void SettingsPanel::save(QSettings &store) const
{
    const StationSettings current = settings();
    store.setValue(QStringLiteral("loader"), current.programmer.bootloaderPath);
    store.setValue(QStringLiteral("program"), current.programmer.programPath);
    store.setValue(QStringLiteral("switches"), current.programmer.options);
    store.setValue(QStringLiteral("speed"), current.programmer.speedMultiplier);
    store.setValue(QStringLiteral("ports"), current.portPatterns);
    store.setValue(QStringLiteral("record"), current.recordPath);
    store.setValue(QStringLiteral("serial/enabled"), current.serialNumbers);
    quint32 address = 0;
    quint32 first = 0;
    if (StationArgumentParser::parseSerialOption(m_serialAddress->text().trimmed() + QLatin1Char(':')
                                                     + m_serialFirst->text().trimmed(),
                                                 &address, &first)) {
        store.setValue(QStringLiteral("serial/address"), address);
        store.setValue(QStringLiteral("serial/first"), first);
    }
    store.setValue(QStringLiteral("serial/overwrite"), current.serialOverwrite);
    store.setValue(QStringLiteral("serial/series"), current.serialSeries);
}

QString SettingsPanel::loaderInfo() const
{
    return m_loaderInfo->text();
}

QString SettingsPanel::programInfo() const
{
    return m_programInfo->text();
}

void SettingsPanel::edited()
{
    m_checkLater.start();
}

void SettingsPanel::pickFile(QLineEdit *field, bool save)
{
    const QString title = QString::fromUtf8(m_english ? "Choose a file" : "Выберите файл");
    const QString path = save ? QFileDialog::getSaveFileName(this, title, field->text(), QString(), nullptr,
                                                             QFileDialog::DontConfirmOverwrite)
                              : QFileDialog::getOpenFileName(this, title, field->text(),
                                                             QStringLiteral("Intel HEX (*.hex);;* (*)"));
    if (!path.isEmpty())
        field->setText(path);
}

void SettingsPanel::retranslate()
{
    for (const auto &entry : qAsConst(m_texts)) {
        const QString text = QString::fromUtf8(m_english ? entry.second.first : entry.second.second);
        if (auto *box = qobject_cast<QGroupBox *>(entry.first))
            box->setTitle(text);
        else if (auto *label = qobject_cast<QLabel *>(entry.first))
            label->setText(text);
        else if (auto *button = qobject_cast<QAbstractButton *>(entry.first))
            button->setText(text);
    }
    m_ports->setPlaceholderText(QString::fromUtf8(m_english ? "every port with USB product identifier 0xEA60"
                                                            : "все порты с идентификатором продукта USB 0xEA60"));
}

void SettingsPanel::showErrors(QLabel *label, const QVector<RunMessage> &lines, const QString &info)
{
    QStringList texts;
    for (const RunMessage &line : lines)
        texts << line.text(m_english);
    label->setStyleSheet(texts.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
    label->setText(texts.isEmpty() ? info : texts.join(QLatin1Char('\n')));
}

void SettingsPanel::check()
{
    m_checkLater.stop();
    const StationSettings current = settings();
    const ProgrammerSettings &programmer = current.programmer;

    // The programmer's own checks: the loader and the rate alone, then everything; the
    // difference is the program's.
    RefusalCollector loaderRefusals;
    RunInputs loaderInputs;
    loaderInputs.readLoader(programmer, loaderRefusals);
    RefusalCollector refusals;
    RunInputs inputs;
    inputs.read(programmer, refusals);
    const int speedRefusals = LineRate::isValidSpeedMultiplier(programmer.speedMultiplier) ? 0 : 1;
    m_loaderErrors = loaderRefusals.lines.mid(0, loaderRefusals.lines.size() - speedRefusals);
    m_programErrors = refusals.lines.mid(m_loaderErrors.size(), refusals.lines.size() - m_loaderErrors.size() - speedRefusals);
    m_speedErrors = refusals.lines.mid(refusals.lines.size() - speedRefusals);

    const auto info = [this](int length, const QString &path) {
        return QString::fromUtf8(m_english ? "%1 bytes used, SHA-256 %2" : "использовано байт: %1, SHA-256 %2")
            .arg(length)
            .arg(sha256Start(path));
    };
    showErrors(m_loaderInfo, m_loaderErrors, info(inputs.ramImage.usedLength(), programmer.bootloaderPath));
    showErrors(m_programInfo, m_programErrors, info(inputs.flashImage.usedLength(), programmer.programPath));
    showErrors(m_speedError, m_speedErrors, QString());

    // The record: a file or a database this build can keep.
    RecordTarget target;
    RunMessage recordRefusal;
    m_recordRefused = !target.parse(current.recordPath, &recordRefusal);
    m_recordInfo->setStyleSheet(m_recordRefused ? QStringLiteral("color: #b00000;") : QString());
    if (m_recordRefused) {
        m_recordInfo->setText(recordRefusal.text(m_english));
    } else {
        const auto kind = target.kind();
        m_recordInfo->setText(QString::fromUtf8(
            kind == RecordTarget::Kind::JsonLines ? (m_english ? "a JSON Lines file" : "файл JSON Lines")
            : kind == RecordTarget::Kind::Sqlite  ? (m_english ? "an SQLite database" : "база данных SQLite")
                                                  : (m_english ? "a PostgreSQL database" : "база данных PostgreSQL")));
    }

    // The serial number: its place, and the number the next board gets.
    m_serialRefused = false;
    QString serialText;
    if (current.serialNumbers) {
        QString refusal;
        RunMessage check;
        quint32 address = 0;
        quint32 first = 0;
        const QString option = m_serialAddress->text().trimmed() + QLatin1Char(':') + m_serialFirst->text().trimmed();
        if (!StationArgumentParser::parseSerialOption(option, &address, &first)) {
            refusal = (m_english ? QStringLiteral("Wrong --serial value \"%1\" (expected ADDRESS:FIRST, for instance "
                                                  "0x0801FFFC:1000).")
                                 : QStringLiteral("Некорректное значение --serial \"%1\" (ожидается АДРЕС:ПЕРВЫЙ, например "
                                                  "0x0801FFFC:1000)."))
                          .arg(option);
        } else if (!SerialNumberPatch::checkAddress(address, &check)) {
            refusal = check.text(m_english);
        } else if (m_programErrors.isEmpty()
                   && !SerialNumberPatch::checkImage(inputs.flashImage, address, current.serialOverwrite, &check)) {
            refusal = check.text(m_english);
        } else {
            serialText = nextNumberText(current);
        }
        if (!refusal.isEmpty()) {
            m_serialRefused = true;
            serialText = refusal;
        }
    }
    m_serialInfo->setStyleSheet(m_serialRefused ? QStringLiteral("color: #b00000;") : QString());
    m_serialInfo->setText(serialText);

    const bool valid = m_loaderErrors.isEmpty() && m_programErrors.isEmpty() && m_speedErrors.isEmpty() && !m_serialRefused
        && !m_recordRefused;
    if (valid != m_valid) {
        m_valid = valid;
        emit validityChanged(valid);
    }
}

QString SettingsPanel::nextNumberText(const StationSettings &current) const
{
    RecordTarget target;
    RunMessage ignored;
    if (target.parse(current.recordPath, &ignored) && target.isDatabase()) {
        // The database gives its numbers one at a time; the one after the last given is the next
        // unless another station took it.
        if (m_lastGiven >= 0)
            return QString::fromUtf8(m_english ? "Next number: %1" : "Следующий номер: %1").arg(m_lastGiven + 1);
        return QString::fromUtf8(m_english ? "Next number: from the series \"%1\" in the database"
                                           : "Следующий номер: из серии \"%1\" в базе данных")
            .arg(current.serialSeries);
    }
    // As the state gives it: the number kept beside the record, or the first one when that is higher.
    qint64 next = current.serialFirst;
    QFile state(current.recordPath + QStringLiteral(".serial"));
    qint64 kept = 0;
    if (state.open(QIODevice::ReadOnly) && SerialNumberState::parse(state.readAll(), &kept))
        next = qMax<qint64>(next, kept);
    if (next >= SerialNumberState::Exhausted)
        return QString::fromUtf8(m_english ? "No serial number is left." : "Серийные номера исчерпаны.");
    return QString::fromUtf8(m_english ? "Next number: %1" : "Следующий номер: %1").arg(next);
}

void SettingsPanel::refreshNextNumber(qint64 given)
{
    if (given >= 0)
        m_lastGiven = given;
    const StationSettings current = settings();
    if (current.serialNumbers && !m_serialRefused)
        m_serialInfo->setText(nextNumberText(current));
}
