#pragma once

#include "commissioning/motorrun.h"
#include "commissioning/runreport.h"
#include "installation/installation.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QSortFilterProxyModel>

#include <optional>

namespace blinds {

// The building being commissioned: each motor of its installation file with
// the last thing learnt about it on the bus. The plan's columns can be
// edited; an edit is checked by the file reader itself, so nothing goes in
// that the file could not read back.
class MotorTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Name,
        Room,
        Address,
        Channel,
        Count,
        Result,
        Tries,
        Data,
        ResponseTime,
        CheckedAt,
        LastReply,
        ColumnCount
    };
    // The value a column sorts by (numbers as numbers, times as times).
    static constexpr int SortRole = Qt::UserRole;
    // The result as outcomeText() gives it, or "" when never checked.
    static constexpr int ResultRole = Qt::UserRole + 1;

    explicit MotorTable(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    void setMotors(const QList<Motor> &motors);
    const QList<Motor> &motors() const { return m_motors; }
    const Motor &motor(int row) const { return m_motors.at(row); }
    QStringList rooms() const;

    // What the file reader makes of the motor at row (-1: a new one) with
    // this column's text changed: the motor, or the reader's complaint.
    std::optional<Motor> validated(int row, Column column, const QString &text,
                                   QString *error) const;
    // Checked as validated() does: false, with the reason, when the file
    // reader would refuse the plan with it.
    bool addMotor(const Motor &motor, QString *error);
    void removeRows(QList<int> rows);
    bool setAddress(int row, DeviceAddress address, QString *error);

    // A check's result for the motors of the target at row.
    void setResult(int row, const TargetResult &result, RunInfo::Kind kind);
    // A command's reply, as the last column shows it.
    void setLastReply(int row, const QString &text);
    void clearResults();

    // Every motor as the last check left it (not done where never checked),
    // for the report; the results of a scan count for each motor of the
    // address.
    QList<TargetResult> results() const;

    bool isModified() const { return m_modified; }
    void setModified(bool modified);

signals:
    void editRejected(const QString &why);
    void modifiedChanged(bool modified);

private:
    struct Status
    {
        TargetResult result; // outcome NotDone and no tries: never checked
        RunInfo::Kind kind = RunInfo::Kind::Motors;
        QString lastReply;
    };
    void replaceMotor(int row, const Motor &motor);
    QString resultText(int row) const;

    QList<Motor> m_motors;
    QList<Status> m_status;
    bool m_modified = false;
};

// The table as the window shows it: grouped by room (rooms in their
// order, motors in the file's order within each) until a column is sorted,
// filtered by a room, a result and a search over name, room and address.
class MotorFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit MotorFilter(QObject *parent = nullptr);

    void setRoom(const QString &room);     // empty: every room
    void setResult(const QString &result); // outcomeText() or "unchecked"; empty: any
    void setSearch(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QString m_room;
    QString m_result;
    QString m_search;
};

} // namespace blinds
