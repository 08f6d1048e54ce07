/*
 * Sends and receives CAN frames over one of two forms, which openCanSocket() picks at each open
 * from KORVANE_CAN: a kernel raw CAN socket, or a folder of Unix datagram sockets that plays the
 * bus on a host. In the folder form an open socket is a file; send() offers the frame to the other
 * sockets in the folder, and the receiving side applies its own filters. Both forms take their
 * timeout handling from receiveLoop(). send() and setFilters() return 0 or a positive errno, while
 * receive() returns 1, 0 on timeout or a negative errno.
 */
#include "platform/CanSocket.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <linux/can/raw.h>
#include <mutex>
#include <net/if.h>
#include <poll.h>
#include <random>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a send waits for a peer whose queue is full before it drops the
// frame for that peer; a peer that stays full (a transmit-only socket that
// nobody reads) is then skipped without waiting until it drains.
constexpr int kPeerGraceMs = 500;

// Shared receive loop: `take` reads one datagram (1 frame kept, 0 frame
// dropped, negative errno); waits on `fd` between reads.
template <class Take>
int receiveLoop(int fd, int timeoutMs, Take take)
{
	// Fixed once, so that dropped frames and interrupted polls use up the time instead of starting
	// it again.
	const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
	for (;;) {
		int r = take();
		if (r == 1)
			return 1;
		// Reads on at once, without a look at the timeout: even a call with timeout 0 gets past
		// unwanted frames to a wanted one queued behind them.
		if (r == 0)
			continue;
		if (r != -EAGAIN && r != -EWOULDBLOCK)
			return r;
		int wait = -1;
		if (timeoutMs == 0)
			return 0;
		if (timeoutMs > 0) {
			// Cut to whole milliseconds: with 0.9 ms left this is 0 and the call ends.
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
			if (left <= 0)
				return 0;
			wait = static_cast<int>(left);
		}
		pollfd p{fd, POLLIN, 0};
		int n = poll(&p, 1, wait);
		if (n < 0 && errno != EINTR)
			return -errno;
		if (n == 0)
			return 0;
	}
}

// The name becomes one folder under the bus path, so it must not hold a slash or step upwards.
// IFNAMSIZ counts the terminating zero: 15 characters is the longest name.
bool validInterfaceName(std::string_view iface)
{
	return !iface.empty() && iface.size() < IFNAMSIZ && iface != "." && iface != ".." &&
	       iface.find('/') == std::string_view::npos && iface.find('\0') == std::string_view::npos;
}

class SocketCan final : public CanSocket {
public:
	// Takes over `fd`; the destructor closes it.
	SocketCan(int fd, int index) : fd_(fd), index_(index) {}
	~SocketCan() override { close(fd_); }

	int setFilters(const std::vector<can_filter>& filters) override
	{
		// The bound is checked before the byte length is computed. An empty list is passed as null
		// with length 0, after which the socket receives nothing.
		if (filters.size() > CAN_RAW_FILTER_MAX)
			return EINVAL;
		socklen_t len = static_cast<socklen_t>(filters.size() * sizeof(can_filter));
		if (setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, filters.empty() ? nullptr : filters.data(), len) != 0)
			return errno;
		return 0;
	}

	int send(const can_frame& frame) override
	{
		ssize_t n = write(fd_, &frame, sizeof frame);
		if (n == static_cast<ssize_t>(sizeof frame))
			return 0;
		// A short write leaves errno unset, hence a fixed EIO.
		return n < 0 ? errno : EIO;
	}

	int receive(can_frame& frame, int timeoutMs) override
	{
		// Reads straight into the caller's frame, so its content counts only when the result is 1.
		// A signal gives 0, which makes the loop read again.
		return receiveLoop(fd_, timeoutMs, [&] {
			ssize_t n = read(fd_, &frame, sizeof frame);
			if (n < 0)
				return errno == EINTR ? 0 : -errno;
			return n == static_cast<ssize_t>(sizeof frame) ? 1 : 0;
		});
	}

	int fd() const override { return fd_; }
	int interfaceIndex() const override { return index_; }

private:
	int fd_;
	int index_;
};

std::unique_ptr<CanSocket> openSocketCan(std::string_view iface, CanOpenError* err)
{
	auto fail = [&](CanOpenError::Step step, int fd) {
		// errno is saved before close(), which may change it.
		if (err)
			*err = {step, errno};
		if (fd >= 0)
			close(fd);
		return nullptr;
	};
	int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
	if (fd < 0)
		return fail(CanOpenError::Socket, -1);
	ifreq ifr{};
	// Cut to 15 characters; since `ifr` is zeroed, the byte after the name ends it.
	std::string name(iface.substr(0, IFNAMSIZ - 1));
	std::memcpy(ifr.ifr_name, name.c_str(), name.size());
	if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0)
		return fail(CanOpenError::InterfaceIndex, fd);
	sockaddr_can addr{};
	addr.can_family = AF_CAN;
	addr.can_ifindex = ifr.ifr_ifindex;
	if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
		return fail(CanOpenError::Bind, fd);
	return std::make_unique<SocketCan>(fd, ifr.ifr_ifindex);
}

// One member of a host bus; owns its socket and the file it is bound to. `mu_` guards the filters
// and `deafMu_` the set of full peers, so a receiver checking filters does not contend with
// senders.
class HostCan final : public CanSocket {
public:
	HostCan(int fd, std::string folder, std::string name, int index)
		: fd_(fd), folder_(std::move(folder)), name_(std::move(name)), index_(index)
	{
	}
	~HostCan() override
	{
		close(fd_);
		// Closing does not remove the socket's file, and peers would go on finding it in the
		// folder.
		unlink((folder_ + "/" + name_).c_str());
	}

	int setFilters(const std::vector<can_filter>& filters) override
	{
		if (filters.size() > CAN_RAW_FILTER_MAX)
			return EINVAL;
		std::lock_guard lock(mu_);
		filters_ = filters;
		return 0;
	}

	// Returns 0 once the folder has been gone through, even when no peer took the frame: losses at
	// single peers are not reported.
	int send(const can_frame& frame) override
	{
		if (frame.len > CAN_MAX_DLEN)
			return EINVAL;
		DIR* dir = opendir(folder_.c_str());
		if (!dir)
			return errno == ENOENT ? ENODEV : errno;
		while (dirent* e = readdir(dir)) {
			if (e->d_name[0] == '.' || name_ == e->d_name)
				continue;
			// Some file systems do not tell the type; such entries are tried, and deliver() copes
			// with one that is no socket.
			if (e->d_type != DT_SOCK && e->d_type != DT_UNKNOWN)
				continue;
			deliver(e->d_name, frame);
		}
		closedir(dir);
		return 0;
	}

	int receive(can_frame& frame, int timeoutMs) override
	{
		return receiveLoop(fd_, timeoutMs, [&] {
			can_frame f{};
			// MSG_TRUNC makes recv() return the datagram's real length, so one that is too long
			// fails the size check below instead of passing as a cut frame.
			ssize_t n = recv(fd_, &f, sizeof f, MSG_DONTWAIT | MSG_TRUNC);
			if (n < 0)
				return errno == EINTR ? 0 : -errno;
			if (n != static_cast<ssize_t>(sizeof f) || f.len > CAN_MAX_DLEN)
				return 0;
			{
				std::lock_guard lock(mu_);
				if (!canFiltersAccept(filters_, f.can_id))
					return 0;
			}
			frame = f;
			return 1;
		});
	}

	int fd() const override { return fd_; }
	int interfaceIndex() const override { return index_; }

private:
	// Tries without blocking first. A full peer gets one wait of up to kPeerGraceMs; if that fails
	// it goes into `deaf_`, and later sends to it cost one attempt each. The first attempt that
	// succeeds takes it out again.
	void deliver(const std::string& peer, const can_frame& frame)
	{
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		std::string path = folder_ + "/" + peer;
		if (path.size() >= sizeof addr.sun_path)
			return;
		std::memcpy(addr.sun_path, path.c_str(), path.size());
		auto* sa = reinterpret_cast<sockaddr*>(&addr);
		if (sendto(fd_, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL, sa, sizeof addr) >= 0) {
			forgetDeaf(peer);
			return;
		}
		const int e = errno;
		if (e == ECONNREFUSED || e == ENOENT) {
			forgetDeaf(peer);
			// Left by a process that died without closing its socket.
			struct stat st;
			// lstat() limits the removal to sockets: a plain file or a link of that name stays.
			if (e == ECONNREFUSED && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
				unlink(path.c_str());
			return;
		}
		if (e != EAGAIN && e != EWOULDBLOCK)
			return;
		{
			std::lock_guard lock(deafMu_);
			if (deaf_.count(peer))
				return;
		}
		// Waits without holding `deafMu_`, so other threads can go on sending meanwhile.
		if (waitForRoom(addr) &&
		    sendto(fd_, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL, sa, sizeof addr) >= 0)
			return;
		std::lock_guard lock(deafMu_);
		deaf_.insert(peer);
	}

	void forgetDeaf(const std::string& peer)
	{
		std::lock_guard lock(deafMu_);
		deaf_.erase(peer);
	}

	// A datagram socket connected to the peer polls writable only while the
	// peer's receive queue has room.
	static bool waitForRoom(const sockaddr_un& addr)
	{
		// `fd_` is not connected to one peer, so polling it would say nothing about this peer's
		// queue; a connected probe does.
		int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (probe < 0)
			return false;
		bool room = false;
		if (connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
			pollfd p{probe, POLLOUT, 0};
			int n;
			do
				n = poll(&p, 1, kPeerGraceMs);
			while (n < 0 && errno == EINTR);
			room = n > 0 && (p.revents & POLLOUT);
		}
		close(probe);
		return room;
	}

	int fd_;
	std::string folder_;
	std::string name_;
	int index_;
	std::mutex mu_;
	// Mask 0 matches any identifier, so a new socket takes every frame but error frames until
	// setFilters() is called.
	std::vector<can_filter> filters_{can_filter{0, 0}};
	std::mutex deafMu_;
	std::set<std::string> deaf_;
};

std::unique_ptr<CanSocket> openHostCan(std::string_view iface, CanOpenError* err)
{
	// Takes the error as a value, since some failures here come from checks that set no errno.
	auto fail = [&](CanOpenError::Step step, int error, int fd) {
		if (err)
			*err = {step, error};
		if (fd >= 0)
			close(fd);
		return nullptr;
	};
	if (!validInterfaceName(iface))
		return fail(CanOpenError::InterfaceIndex, ENODEV, -1);
	const std::string folder = path(canBusFolder(iface));
	std::error_code ec;
	// The outcome is judged by the stat() below; `ec` only supplies the reason if no folder is
	// there.
	std::filesystem::create_directories(folder, ec);
	struct stat st;
	if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return fail(CanOpenError::InterfaceIndex, ec ? ec.value() : ENODEV, -1);
	// Stable for every process on the same bus folder, never 0.
	int index = static_cast<int>(st.st_ino & 0x7fffffff);
	if (index == 0)
		index = 1;

	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return fail(CanOpenError::Socket, errno, -1);
	// Frames queued at peers count against the sender's buffer.
	int sndbuf = 1 << 20;
	setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

	// Gives names such as "1234.0.56789": process, count within it, salt. bind() fails on an
	// existing file, and the salt makes a clash unlikely with one left by an earlier process of
	// the same number.
	static std::atomic<unsigned> seq{0};
	static const unsigned salt = std::random_device{}();
	std::string name = std::to_string(getpid()) + "." + std::to_string(seq++) + "." + std::to_string(salt % 100000);
	std::string full = folder + "/" + name;
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	if (full.size() >= sizeof addr.sun_path)
		return fail(CanOpenError::Bind, ENAMETOOLONG, fd);
	std::memcpy(addr.sun_path, full.c_str(), full.size());
	if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
		return fail(CanOpenError::Bind, errno, fd);
	return std::make_unique<HostCan>(fd, folder, name, index);
}

}  // namespace

std::string canBusFolder(std::string_view iface)
{
	return "/run/canbus/" + std::string(iface);
}

// One matching filter is enough, and an empty list accepts nothing. Two inverted filters for
// different identifiers therefore accept both, as each passes what the other refuses.
bool canFiltersAccept(const std::vector<can_filter>& filters, canid_t canId)
{
	for (const can_filter& f : filters) {
		canid_t id = f.can_id;
		canid_t mask = f.can_mask;
		// Read before the masking below: CAN_INV_FILTER is the same bit as CAN_ERR_FLAG, which
		// `mask` no longer holds there, so it drops out of `id`.
		const bool inverted = id & CAN_INV_FILTER;
		// With the error bit in its mask a filter selects error frames alone, by having at least
		// one error class bit in common.
		if (mask & CAN_ERR_FLAG) {
			if ((canId & CAN_ERR_FLAG) && (canId & mask & CAN_ERR_MASK))
				return true;
			continue;
		}
		if (canId & CAN_ERR_FLAG)
			continue;
		// A filter on a standard identifier ignores the extended bits.
		if ((mask & CAN_EFF_FLAG) && !(id & CAN_EFF_FLAG))
			mask &= CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG;
		id &= mask;
		// With id 0x120 and mask 0x7F0, frame 0x125 gives 0x120 and matches, while 0x135 gives
		// 0x130 and does not. Inverted, the two answers swap.
		if (((canId & mask) == id) != inverted)
			return true;
	}
	return false;
}

std::unique_ptr<CanSocket> openCanSocket(std::string_view iface, CanOpenError* err)
{
	// Any value other than "host", or none, selects the kernel form.
	const char* form = std::getenv("KORVANE_CAN");
	if (form && std::string_view(form) == "host")
		return openHostCan(iface, err);
	return openSocketCan(iface, err);
}

}  // namespace platform
