#include "gui/SettingsPanel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QComboBox>
#include <QVBoxLayout>

#include "base/OffThreadJob.h"
#include "gui/WindowSettings.h"
#include "programmer/StepSwitch.h"
#include "station/SerialNumberPatch.h"
#include "station/SerialOption.h"
#include "target/LineRate.h"

namespace {

// Counted from the last change, so typing a path does not read and hash files at each key.
constexpr int CheckDelayMs = 200;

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

    // The machine's configuration file, shown only when the station refuses it.
    m_configurationInfo = new QLabel(this);
    m_configurationInfo->setObjectName(QStringLiteral("configurationInfo"));
    m_configurationInfo->setWordWrap(true);
    m_configurationInfo->setTextFormat(Qt::PlainText);
    m_configurationInfo->hide();

    // What Station > Save job names the job: the product's name and a line for the operator.
    auto *job = new QGroupBox(this);
    remember(job, "Job", "Задание");
    auto *jobLayout = new QFormLayout(job);
    m_jobName = new QLineEdit(this);
    m_jobName->setObjectName(QStringLiteral("jobName"));
    auto *jobNameLabel = new QLabel(this);
    remember(jobNameLabel, "Name", "Название");
    jobLayout->addRow(jobNameLabel, m_jobName);
    m_jobProduct = new QLineEdit(this);
    m_jobProduct->setObjectName(QStringLiteral("jobProduct"));
    auto *jobProductLabel = new QLabel(this);
    remember(jobProductLabel, "Product", "Изделие");
    jobLayout->addRow(jobProductLabel, m_jobProduct);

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
    for (const StepSwitch &step : StepSwitch::all())
        m_steps << checkBox(step.name, step.english, step.russian);
    m_skipErased = checkBox("skipErasedBlocks", "Skip erased blocks", "Пропускать стёртые блоки");
    // Chosen here: the configuration file's value no longer replaces it.
    connect(m_skipErased, &QCheckBox::toggled, this, [this]() { m_skipErasedDefault = false; });
    auto *speedRow = new QHBoxLayout;
    auto *speedLabel = new QLabel(this);
    remember(speedLabel, "Speed (x 14400 baud)", "Скорость (x 14400 бод)");
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("speed"));
    for (int multiplier = 0; multiplier <= LineRate::MaxSpeedMultiplier; ++multiplier) {
        if (!LineRate::isValidSpeedMultiplier(multiplier))
            continue;
        m_speed->addItem(multiplier == 0 ? QStringLiteral("0 (%1)").arg(LineRate::InitialBaudRate)
                                         : QStringLiteral("%1 (%2)").arg(multiplier).arg(LineRate::baudRate(multiplier)),
                         multiplier);
    }
    speedRow->addWidget(speedLabel);
    speedRow->addWidget(m_speed);
    speedRow->addStretch(1);
    stepsLayout->addLayout(speedRow);
    m_speedError = new QLabel(this);
    m_speedError->setObjectName(QStringLiteral("speedInfo"));
    m_speedError->setWordWrap(true);
    stepsLayout->addWidget(m_speedError);
    connect(m_speed, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SettingsPanel::edited);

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
    m_serialAddress = new QLineEdit(SerialNumberPatch::addressText(WindowSettings::DefaultSerialAddress), this);
    m_serialAddress->setObjectName(QStringLiteral("serialAddress"));
    auto *addressLabel = new QLabel(this);
    remember(addressLabel, "Address", "Адрес");
    serialLayout->addRow(addressLabel, m_serialAddress);
    m_serialFirst = new QLineEdit(QString::number(WindowSettings::DefaultSerialFirst), this);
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
    layout->addWidget(m_configurationInfo);
    layout->addWidget(job);
    layout->addWidget(files);
    layout->addWidget(steps);
    layout->addWidget(station);
    layout->addWidget(serial);
    layout->addStretch(1);
    retranslate();
}

SettingsPanel::~SettingsPanel()
{
    if (m_checking)
        m_checking->cancel();
}

void SettingsPanel::setSettings(const StationSettings &settings)
{
    m_loader->setText(settings.programmer.bootloaderPath);
    m_program->setText(settings.programmer.programPath);
    const quint32 options = settings.programmer.options;
    for (int i = 0; i < m_steps.size(); ++i)
        m_steps.at(i)->setChecked(options & StepSwitch::all().at(i).flag);
    m_skipErased->setChecked(settings.skipErasedBlocks.value_or(false));
    m_jobName->setText(settings.job.name);
    m_jobProduct->setText(settings.job.product);
    setSpeed(settings.programmer.speedMultiplier);
    m_ports->setText(settings.portPatterns.join(QLatin1Char(' ')));
    m_record->setText(settings.recordPath);
    m_serial->setChecked(settings.serialNumbers);
    if (settings.serialNumbers)
        setSerialFields(settings.serialAddress, settings.serialFirst);
    m_serialOverwrite->setChecked(settings.serialOverwrite);
    m_serialSeries->setText(settings.serialSeries);
    m_jigSlots = settings.jigSlots;
    m_onlySlots = settings.onlySlots;
    // None chosen yet: as the machine's configuration file says, once the check has read it.
    m_skipErasedDefault = !settings.skipErasedBlocks.has_value();
    check();
}

StationSettings SettingsPanel::settings() const
{
    StationSettings settings;
    ProgrammerSettings &programmer = settings.programmer;
    programmer.english = m_english;
    programmer.bootloaderPath = m_loader->text();
    programmer.programPath = m_program->text();
    programmer.speedMultiplier = m_speed->currentData().toInt();
    quint32 options = 0;
    for (int i = 0; i < m_steps.size(); ++i) {
        if (m_steps.at(i)->isChecked())
            options |= StepSwitch::all().at(i).flag;
    }
    programmer.options = options;
    // Until the check has read the configuration file, its value is the station's.
    if (!m_skipErasedDefault)
        settings.skipErasedBlocks = m_skipErased->isChecked();
    settings.job.name = m_jobName->text().trimmed();
    settings.job.product = m_jobProduct->text().trimmed();
    settings.portPatterns = m_ports->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    settings.jigSlots = m_jigSlots;
    settings.onlySlots = m_onlySlots;
    if (!m_record->text().trimmed().isEmpty())
        settings.recordPath = m_record->text().trimmed();
    settings.pathsGiven = true;
    settings.serialNumbers = m_serial->isChecked();
    if (settings.serialNumbers)
        SerialOption::parse(serialOption(), &settings.serialAddress, &settings.serialFirst);
    settings.serialOverwrite = m_serialOverwrite->isChecked();
    if (!m_serialSeries->text().trimmed().isEmpty())
        settings.serialSeries = m_serialSeries->text().trimmed();
    return settings;
}

void SettingsPanel::setEnglish(bool english)
{
    m_english = english;
    retranslate();
    draw();
}

void SettingsPanel::setLocked(bool locked)
{
    // The layouts have moved the fields into the group boxes, so the direct children are these
    // boxes. Disabling a box disables what is in it and leaves each field's own enabled flag as it
    // was.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        child->setEnabled(!locked);
}

// The verdict of the last check(). After an edit it stays as it was until the timer has run out,
// CheckDelayMs after the last change.
bool SettingsPanel::valid() const
{
    return m_valid;
}

bool SettingsPanel::isChecking() const
{
    return m_checkLater.isActive() || m_checking != nullptr;
}

void SettingsPanel::load(const WindowSettings &kept)
{
    setSettings(kept.station);
    if (!kept.station.serialNumbers)
        setSerialFields(kept.station.serialAddress, kept.station.serialFirst);
}

void SettingsPanel::save(WindowSettings &kept) const
{
    kept.station = settings();
    quint32 address = 0;
    quint32 first = 0;
    kept.serialKept = SerialOption::parse(serialOption(), &address, &first);
    if (kept.serialKept) {
        kept.station.serialAddress = address;
        kept.station.serialFirst = first;
    }
}

QString SettingsPanel::loaderInfo() const
{
    return m_loaderInfo->text();
}

QString SettingsPanel::programInfo() const
{
    return m_programInfo->text();
}

void SettingsPanel::setSpeed(int multiplier)
{
    int index = m_speed->findData(multiplier);
    if (index < 0) {
        // One the command line or a job gave that the programmer refuses: it still reaches the check.
        m_speed->addItem(QString::number(multiplier), multiplier);
        index = m_speed->count() - 1;
    }
    m_speed->setCurrentIndex(index);
}

QLineEdit *SettingsPanel::fileField(StationSettingsCheck::Field field) const
{
    switch (field) {
    case StationSettingsCheck::Field::Loader: return m_loader;
    case StationSettingsCheck::Field::Program: return m_program;
    default: return nullptr;
    }
}

QStringList SettingsPanel::missing() const
{
    using Field = StationSettingsCheck::Field;
    const auto text = [this](const char *en, const char *ru) { return QString::fromUtf8(m_english ? en : ru); };
    const auto fileName = [&](Field field, const char *en, const char *ru, const char *emptyEn, const char *emptyRu) {
        return fileField(field)->text().trimmed().isEmpty() ? text(emptyEn, emptyRu) : text(en, ru);
    };
    QStringList names;
    for (Field field : {Field::Configuration, Field::Loader, Field::Program, Field::Speed, Field::Record, Field::Serial}) {
        if (m_check.refusal(field).isEmpty())
            continue;
        switch (field) {
        case Field::Configuration: names << text("a configuration file the programmer reads", "файл настроек, который читает программатор"); break;
        case Field::Loader: names << fileName(field, "a loader that reads (Files > Loader)", "читаемый загрузчик (Файлы > Загрузчик)",
                                              "the loader file (Files > Loader)", "файл загрузчика (Файлы > Загрузчик)"); break;
        case Field::Program: names << fileName(field, "a program that reads (Files > Program)", "читаемая программа (Файлы > Программа)",
                                               "the program file (Files > Program)", "файл программы (Файлы > Программа)"); break;
        case Field::Speed: names << text("a speed the programmer takes", "скорость, которую принимает программатор"); break;
        case Field::Record: names << text("a record it can open (Record)", "журнал, который можно открыть (Журнал)"); break;
        case Field::Serial: names << text("serial numbers it can write", "серийные номера, которые можно записать"); break;
        }
    }
    return names;
}

void SettingsPanel::edited()
{
    m_checkLater.start();
    if (m_checking)
        m_edited = true;
}

void SettingsPanel::pickFile(QLineEdit *field, bool save)
{
    const QString title = QString::fromUtf8(m_english ? "Choose a file" : "Выберите файл");
    // The save dialog can name a record that does not exist yet. Choosing an existing one only
    // fills in the field, so there is no question about overwriting.
    const QString path = save ? QFileDialog::getSaveFileName(this, title, field->text(), QString(), nullptr,
                                                             QFileDialog::DontConfirmOverwrite)
                              : QFileDialog::getOpenFileName(this, title, field->text(),
                                                             QStringLiteral("Intel HEX (*.hex);;* (*)"));
    // A cancelled dialog returns an empty path, and the field keeps what it had.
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
    m_skipErased->setToolTip(QString::fromUtf8(
        m_english ? "Needs Erase: after the full erase, the load and the verification skip the blocks that hold "
                    "only 0xFF, which makes a sparse program much faster ([load] skip_erased_blocks of the "
                    "configuration file; the box is kept with the session and in a job)."
                  : "Требует стирания: после полного стирания загрузка и проверка пропускают блоки, где только "
                    "0xFF, что намного ускоряет редкую программу ([load] skip_erased_blocks файла настроек; "
                    "флажок сохраняется с сеансом и в задании)."));
    m_ports->setPlaceholderText(QString::fromUtf8(m_english ? "every port with USB product identifier 0xEA60"
                                                            : "все порты с идентификатором продукта USB 0xEA60"));
}

QString SettingsPanel::serialOption() const
{
    return SerialOption::join(m_serialAddress->text().trimmed(), m_serialFirst->text().trimmed());
}

void SettingsPanel::setSerialFields(quint32 address, quint32 first)
{
    m_serialAddress->setText(SerialNumberPatch::addressText(address));
    m_serialFirst->setText(QString::number(first));
}

void SettingsPanel::showField(QLabel *label, StationSettingsCheck::Field field)
{
    const RunMessage refusal = m_check.refusal(field);
    if (QLineEdit *file = fileField(field); file && file->text().trimmed().isEmpty() && !refusal.isEmpty()) {
        // Nothing chosen yet is no read error: the field asks for its file.
        label->setStyleSheet(QString());
        label->setText(field == StationSettingsCheck::Field::Loader
                           ? QString::fromUtf8(m_english ? "Choose the loader's HEX file (the RAM loader the boards start with)."
                                                         : "Выберите HEX-файл загрузчика (загрузчик в ОЗУ, с которого начинают платы).")
                           : QString::fromUtf8(m_english ? "Choose the program's HEX file (what the boards are programmed with)."
                                                         : "Выберите HEX-файл программы (то, чем программируются платы)."));
        return;
    }
    label->setStyleSheet(refusal.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
    label->setText((refusal.isEmpty() ? m_check.note(field) : refusal).text(m_english));
}

void SettingsPanel::draw()
{
    using Field = StationSettingsCheck::Field;
    showField(m_configurationInfo, Field::Configuration);
    m_configurationInfo->setVisible(!m_check.refusal(Field::Configuration).isEmpty());
    showField(m_loaderInfo, Field::Loader);
    showField(m_programInfo, Field::Program);
    showField(m_speedError, Field::Speed);
    showField(m_recordInfo, Field::Record);
    showField(m_serialInfo, Field::Serial);
}

void SettingsPanel::check()
{
    m_checkLater.stop();
    if (m_checking) {
        m_edited = true;
        return;
    }
    // Without a choice the check takes the configuration file's value, which the box then shows.
    const StationSettings settings = this->settings();
    const QString serial = serialOption();
    const qint64 lastGiven = m_lastGiven;
    runCheck([settings, serial, lastGiven]() { return StationSettingsCheck(settings, serial, lastGiven); }, true);
}

void SettingsPanel::refreshNextNumber(qint64 given)
{
    if (given >= 0)
        m_lastGiven = given;
    if (m_checking) {
        m_numberAgain = true;
        return;
    }
    // The files are not read again: only the next number.
    StationSettingsCheck check = m_check;
    const qint64 lastGiven = m_lastGiven;
    runCheck(
        [check, lastGiven]() mutable {
            check.numberTaken(lastGiven);
            return check;
        },
        false);
}

void SettingsPanel::runCheck(std::function<StationSettingsCheck()> work, bool full)
{
    m_edited = false;
    m_numberAgain = false;
    const bool skipErasedDefault = full && m_skipErasedDefault;
    m_checking = OffThreadJob::start(this, QStringLiteral("settings-check"), [this, work, skipErasedDefault]() -> std::function<void()> {
        const StationSettingsCheck check = work();
        return [this, check, skipErasedDefault] { answered(check, skipErasedDefault); };
    });
}

void SettingsPanel::answered(const StationSettingsCheck &answer, bool skipErasedDefault)
{
    m_checking.reset();
    if (m_edited) {
        // For settings that are no longer the panel's: checked again (now, or after the edit's delay).
        if (!m_checkLater.isActive())
            check();
        return;
    }
    m_check = answer;
    if (skipErasedDefault && m_skipErasedDefault) {
        const QSignalBlocker blocker(m_skipErased);
        m_skipErased->setChecked(answer.settings().programmer.skipErasedBlocks);
        m_skipErasedDefault = false;
    }
    draw();
    const bool valid = m_check.valid();
    if (valid != m_valid) {
        m_valid = valid;
        emit validityChanged(valid);
    }
    emit checked();
    if (m_numberAgain)
        refreshNextNumber(m_lastGiven);
}
