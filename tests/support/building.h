#pragma once

// The building the commissioning tests (blindsctl's and the window's) run
// blinds-sim with.

#include <QString>
#include <QStringList>

// A dozen motors. Guest has no controller on the bus, Stairs drops every
// other reply from the first on, and the two Hall motors share an address
// (on two channels), their blinds at 20 and 70 so that their replies
// garble.
inline const QString building =
    QStringLiteral("name,address,channel,count,room,sim-position,sim-fault\n"
                   "客厅 左,010101,1,1,客厅,40,\n"
                   "客厅 右,010102,1,1,客厅,45,\n"
                   "Kitchen,010201,1,,Kitchen,0,\n"
                   "Kitchen door,010202,1,,Kitchen,100,\n"
                   "Study,010301,1,,Study,25,\n"
                   "Bedroom left,010401,1,,Bedroom,50,\n"
                   "Bedroom right,010402,1,,Bedroom,55,\n"
                   "Bath,010501,1,,Bath,60,\n"
                   "Guest,010601,1,,Guest,,no-reply\n"
                   "Stairs,010701,1,,Hall,30,\"no-reply,every=2,first=1\"\n"
                   "Hall east,010801,1,,Hall,20,\n"
                   "Hall west,010801,2,,Hall,70,\n");

inline const QStringList names{"客厅 左", "客厅 右",      "Kitchen",       "Kitchen door",
                               "Study",   "Bedroom left", "Bedroom right", "Bath",
                               "Guest",   "Stairs",       "Hall east",     "Hall west"};
