/*
 * Holds the installation plan as a Qt table model with one Status per motor, plus a proxy that
 * filters and sorts it for the view. m_motors and m_status are kept the same length and in the
 * same order: every insertion, removal and reset changes both together. Plan edits are never
 * applied directly. validated() writes the edited motor out as installation CSV and reads it back,
 * first alone and then inside the whole plan, so the reader's own rules decide what is accepted.
 * Check results and command replies are stored alongside and never touch the modified flag.
 */
#include "commission/motortable.h"

#include "installation/csv.h"

#include <QBrush>
#include <QColor>
#include <QSet>

namespace blinds {

namespace {

// Header row for the single-motor CSV that validated() builds; its order must match planFields()
// and planField().
const QStringList planColumns{QStringLiteral("name"), QStringLiteral("address"),
                              QStringLiteral("channel"), QStringLiteral("count"),
                              QStringLiteral("room")};

QStringList planFields(const Motor &motor)
{
    return {motor.name, addressToText(motor.address), QString::number(motor.channel),
            QString::number(motor.count), motor.room};
}

// Where a column of the table sits among planColumns.
int planField(MotorTable::Column column)
{
    // Returns -1 for every result column, which is how flags() and setData() tell editable plan
    // columns from read-only ones.
    switch (column) {
    case MotorTable::Name:
        return 0;
    case MotorTable::Address:
        return 1;
    case MotorTable::Channel:
        return 2;
    case MotorTable::Count:
        return 3;
    case MotorTable::Room:
        return 4;
    default:
        return -1;
    }
}

QString firstError(const InstallationResult &result)
{
    // Only the first complaint is passed on, to editRejected and the error out-parameters.
    const QList<InstallationError> errors = result.errors();
    return errors.isEmpty() ? QString() : errors.first().message;
}

} // namespace

MotorTable::MotorTable(QObject *parent) : QAbstractTableModel(parent) {}

int MotorTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_motors.size());
}

int MotorTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString MotorTable::resultText(int row) const
{
    const Status &status = m_status.at(row);
    // Only NotDone with zero tries counts as never checked; a NotDone after one or more tries
    // still gets outcomeText().
    if (status.result.tries == 0 && status.result.outcome == TargetResult::Outcome::NotDone)
        return QString();
    return outcomeText(status.result.outcome, status.kind);
}

QVariant MotorTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_motors.size())
        return {};
    const Motor &motor = m_motors.at(index.row());
    const Status &status = m_status.at(index.row());
    const TargetResult &result = status.result;
    const bool answered = result.outcome == TargetResult::Outcome::Answered;
    // checked decides the colours, the tries column and the check time, so a never-checked row
    // shows none of them.
    const bool checked = !resultText(index.row()).isEmpty();
    if (role == ResultRole)
        return resultText(index.row());
    // Text colour is given only in the Result column, with its own colour for each outcome.
    if (role == Qt::ForegroundRole && index.column() == Result && checked) {
        switch (result.outcome) {
        case TargetResult::Outcome::Answered:
            return QBrush(QColor(0x1b, 0x7f, 0x2a));
        case TargetResult::Outcome::NoReply:
            return QBrush(QColor(0xb0, 0x00, 0x20));
        case TargetResult::Outcome::BadChecksum:
            return QBrush(QColor(0xb3, 0x5c, 0x00));
        case TargetResult::Outcome::NotDone:
            return QBrush(QColor(0x60, 0x60, 0x60));
        }
    }
    // The background tints every column of a checked row; NotDone gets no tint and falls to the
    // empty return.
    if (role == Qt::BackgroundRole && checked) {
        switch (result.outcome) {
        case TargetResult::Outcome::Answered:
            return QBrush(QColor(0xe3, 0xf6, 0xe5));
        case TargetResult::Outcome::NoReply:
            return QBrush(QColor(0xfb, 0xe3, 0xe6));
        case TargetResult::Outcome::BadChecksum:
            return QBrush(QColor(0xfd, 0xef, 0xd9));
        case TargetResult::Outcome::NotDone:
            break;
        }
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        switch (index.column()) {
        case Channel:
        case Count:
        case Tries:
        case Data:
        case ResponseTime:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
        }
    }
    // SortRole goes through the same switch as display, so sorting sees the shown values except
    // where a column returns a raw number, address or time for it.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != SortRole)
        return {};
    switch (Column(index.column())) {
    case Name:
        return motor.name;
    case Room:
        return motor.room;
    case Address:
        // Sorting uses the DeviceAddress value itself, while display and editing use its text
        // form.
        return role == SortRole ? QVariant(motor.address) : QVariant(addressToText(motor.address));
    case Channel:
        return int(motor.channel);
    case Count:
        return int(motor.count);
    case Result:
        return resultText(index.row());
    case Tries:
        return checked ? QVariant(result.tries) : QVariant();
    case Data:
        return answered ? QVariant(int(result.reply.data)) : QVariant();
    case ResponseTime:
        if (!answered)
            return {};
        // Response time sorts as a number of milliseconds, so 90 ms comes before 120 ms, while the
        // display appends the unit.
        return role == SortRole ? QVariant(result.timeMs)
                                : QVariant(QStringLiteral("%1 ms").arg(result.timeMs));
    case CheckedAt:
        if (!checked || !result.sentAt.isValid())
            return {};
        // Only the time of day is shown, but sorting uses the full QDateTime, so checks made on
        // different days still order correctly.
        return role == SortRole ? QVariant(result.sentAt)
                                : QVariant(result.sentAt.toString(QStringLiteral("HH:mm:ss")));
    case LastReply:
        return status.lastReply;
    case ColumnCount:
        break;
    }
    return {};
}

QVariant MotorTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Titles are indexed by section and must stay in the Column enum's order; value() gives an
    // empty QString for any section past the list.
    static const QStringList titles{tr("Name"),       tr("Room"),      tr("Address"),
                                    tr("Channel"),    tr("Count"),     tr("Result"),
                                    tr("Tries"),      tr("Data"),      tr("Response time"),
                                    tr("Checked at"), tr("Last reply")};
    return titles.value(section);
}

Qt::ItemFlags MotorTable::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only the five plan columns are editable; the result columns are filled from the bus.
    if (index.isValid() && planField(Column(index.column())) >= 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}

std::optional<Motor> MotorTable::validated(int row, Column column, const QString &text,
                                           QString *error) const
{
    // Row -1 starts from a default Motor, so a new motor's fields outside the plan columns are
    // that default's.
    Motor motor = row >= 0 ? m_motors.at(row) : Motor{};
    QStringList fields = planFields(motor);
    if (planField(column) >= 0)
        fields[planField(column)] = text;
    // The row alone first, for what the reader says about its fields; then
    // the plan with it, for what it says about names and addresses used
    // twice.
    const InstallationResult alone = parseInstallation(writeCsv({planColumns, fields}));
    if (!alone.ok()) {
        *error = firstError(alone);
        return std::nullopt;
    }
    // Only the five plan fields are copied from what the reader made of the row. The line and
    // extra of the original motor, which the one-row CSV never carried, are kept.
    const Motor read = alone.motors().constFirst();
    motor.name = read.name;
    motor.room = read.room;
    motor.address = read.address;
    motor.channel = read.channel;
    motor.count = read.count;
    // The whole plan is checked on a copy; m_motors stays untouched until setData or setAddress
    // applies the returned motor.
    QList<Motor> plan = m_motors;
    if (row >= 0)
        plan[row] = motor;
    else
        plan << motor;
    const InstallationResult whole = parseInstallation(writeInstallation(plan));
    if (!whole.ok()) {
        *error = firstError(whole);
        return std::nullopt;
    }
    return motor;
}

bool MotorTable::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Anything other than an EditRole edit of a plan column is refused without a signal. A refusal
    // by the reader is reported through editRejected.
    if (!index.isValid() || role != Qt::EditRole || planField(Column(index.column())) < 0)
        return false;
    QString error;
    const std::optional<Motor> motor =
        validated(index.row(), Column(index.column()), value.toString(), &error);
    if (!motor) {
        emit editRejected(error);
        return false;
    }
    // An edit that reads back to the same motor, such as retyping a value, returns true without
    // marking the table modified or clearing its result.
    if (*motor == m_motors.at(index.row()))
        return true;
    replaceMotor(index.row(), *motor);
    return true;
}

void MotorTable::replaceMotor(int row, const Motor &motor)
{
    // A change of channel clears the result just as a change of address does, since the two are
    // compared together.
    const bool addressChanged =
        motor.address != m_motors.at(row).address || motor.channel != m_motors.at(row).channel;
    m_motors[row] = motor;
    // A result belongs to the address it was heard at.
    if (addressChanged)
        m_status[row] = Status{};
    // Every column of the row is reported changed, because a cleared status empties the result
    // columns as well.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    setModified(true);
}

bool MotorTable::setAddress(int row, DeviceAddress address, QString *error)
{
    // A scanned address goes through the same two reads as a typed edit, so it is checked against
    // the whole plan before it replaces the old one.
    const std::optional<Motor> motor = validated(row, Address, addressToText(address), error);
    if (!motor)
        return false;
    replaceMotor(row, *motor);
    return true;
}

bool MotorTable::addMotor(const Motor &motor, QString *error)
{
    QList<Motor> plan = m_motors;
    plan << motor;
    const InstallationResult whole = parseInstallation(writeInstallation(plan));
    if (!whole.ok()) {
        *error = firstError(whole);
        return false;
    }
    beginInsertRows({}, int(m_motors.size()), int(m_motors.size()));
    // The stored motor is the reader's version of it. line is set to 0, and extra is taken from
    // the caller's motor rather than from the round trip.
    m_motors << whole.motors().constLast();
    m_motors.last().line = 0;
    m_motors.last().extra = motor.extra;
    m_status << Status{};
    endInsertRows();
    setModified(true);
    return true;
}

void MotorTable::removeRows(QList<int> rows)
{
    // Sorting in descending order and dropping duplicates keeps the lower rows' indexes valid
    // while removing. For example, {2, 5, 2} becomes {5, 2}, and row 5 goes before row 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (row < 0 || row >= m_motors.size())
            continue;
        beginRemoveRows({}, row, row);
        m_motors.removeAt(row);
        m_status.removeAt(row);
        endRemoveRows();
    }
    if (!rows.isEmpty())
        setModified(true);
}

void MotorTable::setMotors(const QList<Motor> &motors)
{
    beginResetModel();
    m_motors = motors;
    // Every motor starts as never checked, and a freshly loaded plan counts as unmodified.
    m_status = QList<Status>(motors.size());
    endResetModel();
    setModified(false);
}

QStringList MotorTable::rooms() const
{
    // Rooms are listed once each, in order of first appearance; motors without a room add nothing.
    QStringList rooms;
    for (const Motor &motor : m_motors) {
        if (!motor.room.isEmpty() && !rooms.contains(motor.room))
            rooms << motor.room;
    }
    return rooms;
}

void MotorTable::setResult(int row, const TargetResult &result, RunInfo::Kind kind)
{
    // Only the columns from Result through CheckedAt are repainted, and the modified flag is left
    // alone.
    m_status[row].result = result;
    m_status[row].kind = kind;
    emit dataChanged(index(row, Result), index(row, CheckedAt));
}

void MotorTable::setLastReply(int row, const QString &text)
{
    m_status[row].lastReply = text;
    emit dataChanged(index(row, LastReply), index(row, LastReply));
}

void MotorTable::clearResults()
{
    for (Status &status : m_status)
        status = Status{};
    // An empty table has no valid corner indexes, so no signal is sent then.
    if (!m_motors.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

QList<TargetResult> MotorTable::results() const
{
    QList<TargetResult> results;
    for (qsizetype row = 0; row < m_motors.size(); ++row) {
        TargetResult result = m_status.at(row).result;
        // Each result is paired with the row's current motor, so a name or room edited after the
        // check shows as it is now.
        result.target = Target::of(m_motors.at(row));
        results << result;
    }
    return results;
}

void MotorTable::setModified(bool modified)
{
    // modifiedChanged is sent only on an actual change, so a series of edits emits it once.
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

MotorFilter::MotorFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Sorting reads SortRole, so it gets the raw values data() gives for that role rather than the
    // display text.
    setSortRole(MotorTable::SortRole);
    setSortLocaleAware(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

void MotorFilter::setRoom(const QString &room)
{
    m_room = room;
    invalidateFilter();
}

void MotorFilter::setResult(const QString &result)
{
    m_result = result;
    invalidateFilter();
}

void MotorFilter::setSearch(const QString &text)
{
    // The search is trimmed, so one made only of spaces matches every row.
    m_search = text.trimmed();
    invalidateFilter();
}

bool MotorFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const auto *table = qobject_cast<const MotorTable *>(sourceModel());
    if (!table)
        return true;
    const Motor &motor = table->motor(sourceRow);
    if (!m_room.isEmpty() && motor.room != m_room)
        return false;
    if (!m_result.isEmpty()) {
        const QString result =
            table->index(sourceRow, MotorTable::Result).data(MotorTable::ResultRole).toString();
        // The word "unchecked" matches rows whose ResultRole is empty; any other value must equal
        // the outcomeText exactly.
        if (result != (m_result == u"unchecked" ? QString() : m_result))
            return false;
    }
    if (m_search.isEmpty())
        return true;
    return motor.name.contains(m_search, Qt::CaseInsensitive) ||
           motor.room.contains(m_search, Qt::CaseInsensitive) ||
           addressToText(motor.address).contains(m_search, Qt::CaseInsensitive);
}

bool MotorFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    // Any comparison result other than Less or Greater, Unordered included, counts as 0.
    const int order = QVariant::compare(a, b) == QPartialOrdering::Less      ? -1
                      : QVariant::compare(a, b) == QPartialOrdering::Greater ? 1
                                                                             : 0;
    // Name and Room compare as locale-aware text. When that is equal, the raw comparison is not
    // consulted and the row order below decides.
    if (left.column() == MotorTable::Room || left.column() == MotorTable::Name) {
        const int text = QString::localeAwareCompare(a.toString(), b.toString());
        if (text != 0)
            return text < 0;
    } else if (order != 0) {
        return order < 0;
    }
    // Equal keys keep the file's order, so that a room is listed as planned.
    return left.row() < right.row();
}

} // namespace blinds
