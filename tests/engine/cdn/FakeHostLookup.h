#pragma once

// Host look-ups answered by the test: installed for the whole process, so no
// name is ever resolved for real. An answer is delivered queued to the
// receiver's slot, as QHostInfo::lookupHost does; "never" keeps it pending.

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QMetaObject>
#include <QStringList>

#include "checkclouddisk.h"

class FakeHostLookup
{
public:
    static void install()
    {
        qRegisterMetaType<QHostInfo>("QHostInfo");
        ZolEngine::CheckClouddiskItem::setHostLookup(
            [](const QString& name, QObject* receiver, const char* member) {
                State& s = state();
                const int id = ++s.lastId;
                s.names.append(name);
                if (s.answers) {
                    QHostInfo info = s.answer;
                    info.setLookupId(id);
                    info.setHostName(name);
                    // member is a SLOT() text: a code digit, the name, the arguments.
                    QByteArray slot(member + 1);
                    slot.truncate(slot.indexOf('('));
                    QMetaObject::invokeMethod(receiver, slot.constData(), Qt::QueuedConnection,
                                              Q_ARG(QHostInfo, info));
                }
                return id;
            },
            [](int id) { state().aborted.append(id); });
    }

    static void reset()
    {
        state() = State();
    }
    static void answerWith(const QList<QHostAddress>& addresses)
    {
        QHostInfo info;
        info.setAddresses(addresses);
        state().answer = info;
        state().answers = true;
    }
    static void answerWithError(const QString& text)
    {
        QHostInfo info;
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(text);
        state().answer = info;
        state().answers = true;
    }
    static void neverAnswer() { state().answers = false; }

    static QStringList names() { return state().names; }
    static int lastId() { return state().lastId; }
    static QList<int> aborted() { return state().aborted; }

private:
    struct State
    {
        bool answers = false;
        QHostInfo answer;
        QStringList names;
        QList<int> aborted;
        int lastId = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }
};
