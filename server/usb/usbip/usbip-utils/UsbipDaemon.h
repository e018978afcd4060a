#pragma once
// The in-process USB/IP daemon of the export side: the usbip-host driver's device list, the
// listening socket on the USB/IP port, and the import requests it serves. Called from one
// thread only (the export side's daemon thread). No function closes a connection socket: after
// a served import the kernel carries the device over it and the caller keeps it.
#include <cstddef>

// The host driver's open result (-95 when it has none).
int usbipd_init();
void usbipd_uninit();
// The listening socket on IPv4 port 3240, or -1.
int usbipd_listen();
// A connection socket with keep-alive and 6 s time-outs, or -1.
int usbipd_accept(int listenfd);
// Serves one request: 0 when an import was served (busid then holds the requested bus id, cut
// to size), -1 for anything else, including requests that get no reply.
int usbipd_recv_attaching(int connfd, char* busid, size_t busid_size);
