#pragma once

// The window's fields, timers and members found by their object names, the
// names the rest of the program knows them by: what the tests look at,
// without the window handing its parts out.

#include "panel/fieldedit.h"
#include "panel/mainwindow.h"
#include "panel/periodtimer.h"
#include "protocol/replyreceiver.h"
#include "serial/portselection.h"
#include "serial/serialport.h"

#include <QString>

enum class Field
{
    Channel,      // 通道号
    SendCount,    // 发送次数
    Address,      // 目标地址
    FoundAddress, // 通读所取得的地址=
};

enum class PanelTimer
{
    Silence, // gives up a partial reply
    Flash,   // ends the green flash of an accepted reply
};

inline QString fieldName(Field field)
{
    switch (field) {
    case Field::Channel:
        return QStringLiteral("编辑框_目标位置");
    case Field::SendCount:
        return QStringLiteral("编辑框_实际位置");
    case Field::Address:
        return QStringLiteral("编辑框_目标地址");
    case Field::FoundAddress:
        return QStringLiteral("编辑框_通读地址");
    }
    return {};
}

inline blinds::FieldEdit *fieldOf(const QObject &window, Field field)
{
    return window.findChild<blinds::FieldEdit *>(fieldName(field));
}

inline blinds::PeriodTimer *timerOf(const QObject &window, PanelTimer timer)
{
    return window.findChild<blinds::PeriodTimer *>(
        timer == PanelTimer::Silence ? QStringLiteral("时钟1") : QStringLiteral("时钟_闪烁定时"));
}

inline blinds::SerialPort *serialPortOf(const QObject &window)
{
    return window.findChild<blinds::SerialPort *>(QStringLiteral("串口"));
}

inline blinds::ReplyReceiver *receiverOf(const QObject &window)
{
    return window.findChild<blinds::ReplyReceiver *>();
}

inline blinds::PortSelection *portsOf(const QObject &window)
{
    return window.findChild<blinds::PortSelection *>();
}

template <typename Window> auto fieldOf(Window *window, Field field)
{
    return fieldOf(*window, field);
}
template <typename Window> auto timerOf(Window *window, PanelTimer timer)
{
    return timerOf(*window, timer);
}
template <typename Window> auto serialPortOf(Window *window)
{
    return serialPortOf(*window);
}
template <typename Window> auto receiverOf(Window *window)
{
    return receiverOf(*window);
}
template <typename Window> auto portsOf(Window *window)
{
    return portsOf(*window);
}
