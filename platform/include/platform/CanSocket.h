#pragma once
// Raw CAN sockets bound to one interface ("can0").
// Board: SocketCAN raw sockets. Host (KORVANE_CAN=host): a bus without a
// daemon: each socket binds a unix datagram socket in the bus folder
// /run/canbus/<iface>/ under the path root and a send goes to every other
// socket there, so several processes share one bus. The host form applies
// receive filters and own-frame suppression itself, as SocketCAN does:
// other sockets, in this process or another, receive a frame; the sender
// does not. Users never learn which form runs.
#include <linux/can.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class CanSocket {
public:
	virtual ~CanSocket() = default;

	// Replaces the receive filter list (SocketCAN semantics, CAN_INV_FILTER
	// included). A new socket receives every frame except error frames;
	// an empty list receives nothing. 0, or an errno value.
	virtual int setFilters(const std::vector<can_filter>& filters) = 0;

	// Puts one frame on the bus. 0, or an errno value (ENOBUFS: the
	// transmit queue is full and the frame is dropped).
	virtual int send(const can_frame& frame) = 0;

	// Takes one frame that passed the filters, waiting up to timeoutMs
	// (0: no wait, negative: no limit). 1 with a frame, 0 when none came,
	// a negative errno value on failure.
	virtual int receive(can_frame& frame, int timeoutMs) = 0;

	// Readable when a frame may be waiting: for owners that wait in their
	// own epoll loop and then call receive(frame, 0), which may still find
	// nothing because the filters dropped what woke them.
	virtual int fd() const = 0;

	// Index of the bound interface (what SIOCGIFINDEX gave).
	virtual int interfaceIndex() const = 0;
};

// Where opening failed, for callers that report the failing step.
struct CanOpenError {
	enum Step { Socket, InterfaceIndex, Bind } step = Socket;
	int error = 0;  // errno value
};

// Opens a non-blocking raw socket bound to `iface`, in the form that
// $KORVANE_CAN selects ("host", or SocketCAN by default). Null on failure,
// with the failing step in *err.
std::unique_ptr<CanSocket> openCanSocket(std::string_view iface, CanOpenError* err = nullptr);

// Whether a frame with identifier `canId` passes `filters` as SocketCAN
// decides it (error frames only through a mask holding CAN_ERR_FLAG).
bool canFiltersAccept(const std::vector<can_filter>& filters, canid_t canId);

// The host bus folder of an interface, as a system path ("/run/canbus/can0").
std::string canBusFolder(std::string_view iface);

}  // namespace platform
