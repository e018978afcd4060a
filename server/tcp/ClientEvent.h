#pragma once
// What an accepted connection reports to the server that owns it.
enum ClientEvent { DISCONNECTED = 0, INCOMING_MSG = 1 };
