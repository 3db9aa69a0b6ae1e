#pragma once
// A umockdev testbed with the FTDI adapter of MockSerialAdapter.h, for tests that run under
// umockdev-wrapper (the test command runs them so). The adapter is pulled out again, and the
// testbed freed, when the testbed goes.
#include <umockdev.h> // before Qt: Qt's "signals" macro breaks GLib's headers

#include "MockSerialAdapter.h"

#include <QByteArray>
#include <QString>

class TMockSerialTestbed
{
public:
    // Whether mocked devices are seen at all (the process runs under umockdev-wrapper).
    static bool Available() { return qgetenv("LD_PRELOAD").contains("libumockdev-preload"); }

    TMockSerialTestbed() : FTestbed(umockdev_testbed_new()) {}
    ~TMockSerialTestbed()
    {
        Unplug();
        g_object_unref(FTestbed);
    }
    TMockSerialTestbed(const TMockSerialTestbed&) = delete;
    TMockSerialTestbed& operator=(const TMockSerialTestbed&) = delete;

    // Plugs the adapter in (/dev/ttyUSB0). Empty when it is there, else why umockdev refused it.
    QString Plug()
    {
        GError* err = nullptr;
        if (umockdev_testbed_add_from_string(FTestbed, MockSerialAdapter::kFtdiUsb0, &err)) {
            FPlugged = true;
            return {};
        }
        const QString why = err ? QString::fromUtf8(err->message) : QStringLiteral("umockdev refused the adapter");
        if (err)
            g_error_free(err);
        return why;
    }
    // Pulls the adapter out (a udev "remove" for the USB device and what hangs below it).
    void Unplug()
    {
        if (FPlugged)
            umockdev_testbed_remove_device(FTestbed, MockSerialAdapter::kUsbDevice);
        FPlugged = false;
    }

private:
    UMockdevTestbed* FTestbed;
    bool FPlugged = false;
};
