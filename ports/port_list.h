// --list: every serial device present, what it is, the COM names that reach it and whether it
// can be opened now, as text for people; both programs print it from here.
#pragma once

#include <string>

#include "ports/port_listing.h"

// The list as text: a line for each port, its COM name ("-" for none), its device and whether
// it can be opened (if not, why), then the lines of what it is, e.g.
//   COM2  /dev/ttyUSB0  cannot be opened: Permission denied; add yourself to the dialout ...
//         USB 0403:6001, FTDI FT232R USB UART, serial number A50285BI, driver ftdi_sio
//         as a port: usb:0403:6001:A50285BI
//         /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   COM5  /dev/pts/3    can be opened
//         reached as COM5 (QAVEL_COM5=/dev/pts/3)
// and on Windows
//   COM3  USB Serial Port (COM3)  present (not opened to check whether it is free)
//         USB 0403:6001, FTDI, serial number A50285BI, driver FTSER2K
//         \Device\VCP0
std::string portListText(const PortListing& listing);

// Prints this computer's list (listPorts) on standard output, as text or, with json, as the
// JSON document of port_list_json.h; 0 once it is there, else failureStatus (printProgramText).
int printPortList(const char* program, bool json, int failureStatus);
