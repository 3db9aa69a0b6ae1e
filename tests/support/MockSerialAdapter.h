/*
 * Holds one fixed udev description of a USB-serial adapter as a raw string for a umockdev testbed,
 * together with the sysfs path of its USB device. The description has four records, parent first:
 * the USB device, its interface, the usb-serial level and the tty node /dev/ttyUSB0.
 */
#pragma once
// A USB-serial adapter as udev describes it, for umockdev testbeds (umockdev_testbed_add_from_file):
// an FTDI FT232R on /dev/ttyUSB0, under the USB device /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2.
namespace MockSerialAdapter {

// The first record's path with /sys prepended; removing it removes the records below it too.
inline constexpr char kUsbDevice[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";

// Records are separated by blank lines. Each starts with a P: path followed by E: property and A:
// attribute lines, and each path extends its parent's path.
inline constexpr char kFtdiUsb0[] = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
N: bus/usb/001/005
E: DEVNAME=/dev/bus/usb/001/005
E: DEVTYPE=usb_device
E: DRIVER=usb
E: SUBSYSTEM=usb
E: ID_VENDOR_ID=0403
E: ID_MODEL_ID=6001
E: ID_SERIAL_SHORT=A50285BI
A: idVendor=0403
A: idProduct=6001
A: manufacturer=FTDI
A: product=FT232R USB UART
A: serial=A50285BI
A: busnum=1
A: devnum=5

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb
A: bInterfaceNumber=00

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb-serial

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: DEVNAME=/dev/ttyUSB0
E: SUBSYSTEM=tty
E: MAJOR=188
E: MINOR=0
E: ID_BUS=usb
E: ID_VENDOR=FTDI
E: ID_VENDOR_ID=0403
E: ID_MODEL=FT232R_USB_UART
E: ID_MODEL_ID=6001
E: ID_SERIAL=FTDI_FT232R_USB_UART_A50285BI
E: ID_SERIAL_SHORT=A50285BI
E: ID_USB_DRIVER=ftdi_sio
E: ID_USB_INTERFACE_NUM=00
A: dev=188:0
)";

}
