#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "ClientFrames.h"
#include "IdleWatch.h"
#include "Loop.h"
#include "PeerTaken.h"
#include "ReplyPace.h"
#include "WaitingRequests.h"

namespace dspconfd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class AsioTimer : public Timer {
public:
	AsioTimer(asio::io_context& io, std::chrono::milliseconds first, std::chrono::milliseconds period,
		  std::function<void()> tick)
		: timer_(io), period_(period), tick_(std::move(tick)), alive_(std::make_shared<bool>(true))
	{
		arm(first);
	}
	~AsioTimer() override
	{
		*alive_ = false;
		timer_.cancel();
	}

private:
	void arm(std::chrono::milliseconds after)
	{
		timer_.expires_after(after);
		timer_.async_wait([this, alive = alive_](const boost::system::error_code& ec) {
			if (ec || !*alive)
				return;
			tick_();
			if (*alive)
				arm(period_);
		});
	}

	asio::steady_timer timer_;
	std::chrono::milliseconds period_;
	std::function<void()> tick_;
	std::shared_ptr<bool> alive_;
};

class AsioFdWatch : public FdWatch {
public:
	AsioFdWatch(asio::io_context& io, int fd, std::function<void()> ready,
		    asio::posix::stream_descriptor::wait_type kind = asio::posix::stream_descriptor::wait_read)
		: stream_(io, fd), ready_(std::move(ready)), alive_(std::make_shared<bool>(true)), kind_(kind)
	{
		wait();
	}
	~AsioFdWatch() override
	{
		*alive_ = false;
		stream_.cancel();
		stream_.release();	// the descriptor belongs to the caller
	}

private:
	void wait()
	{
		stream_.async_wait(kind_,
				   [this, alive = alive_](const boost::system::error_code& ec) {
					   if (ec || !*alive)
						   return;
					   ready_();
					   if (*alive)
						   wait();
				   });
	}

	asio::posix::stream_descriptor stream_;
	std::function<void()> ready_;
	std::shared_ptr<bool> alive_;
	asio::posix::stream_descriptor::wait_type kind_;
};

// A frame's head as a server sends it: unmasked, no extension bits.
void appendHead(std::string& out, uint8_t first, uint64_t n)
{
	out += static_cast<char>(first);
	if (n < 126) {
		out += static_cast<char>(n);
	} else if (n < 65536) {
		out += static_cast<char>(126);
		out += static_cast<char>(n >> 8);
		out += static_cast<char>(n);
	} else {
		out += static_cast<char>(127);
		for (int shift = 56; shift >= 0; shift -= 8)
			out += static_cast<char>(n >> shift);
	}
}

size_t headBytes(uint64_t n)
{
	return n < 126 ? 2 : n < 65536 ? 4 : 10;
}

constexpr uint8_t kFin = 0x80, kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
		  kPong = 0xA;

// The code a close frame answering the client's carries: its own, where
// it gave one.
std::string closePayload(uint16_t code)
{
	if (code == 1005)
		return {};
	return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

class WsSession : public Session, public std::enable_shared_from_this<WsSession> {
public:
	WsSession(tcp::socket connection, std::shared_ptr<ServerHandlers> handlers)
		: ws_(std::move(connection)),
		  handlers_(std::move(handlers)),
		  deadline_(ws_.get_executor()),
		  closeGrace_(ws_.get_executor()),
		  stall_(ws_.get_executor()),
		  idle_(ws_.get_executor()),
		  room_(ws_.get_executor()),
		  frames_(Loop::kMaxMessageBytes),
		  waiting_(Loop::kMaxWaitingBytes, Loop::kMaxKeptWaitingBytes),
		  idleWatch_(Loop::kIdlePing, std::chrono::steady_clock::now())
	{
		boost::system::error_code ec;
		// Replies are small and awaited: no waiting for more to coalesce.
		socket().set_option(tcp::no_delay(true), ec);
		// What the kernel holds unsent stays small, so a pong waits behind
		// at most one write and this, not megabytes of a slow reader's
		// send buffer.
		socket().set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(
						    static_cast<int>(kUnsentBytes)),
					    ec);
		auto ep = socket().remote_endpoint(ec);
		peer_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
	}

	~WsSession() override
	{
		// What a client held (its replies, its requests) goes back to
		// the system once it has gone, not kept for the next.
		if (opened_ && executor_)
			asio::post(executor_, [] { ::malloc_trim(0); });
	}

	void start()
	{
		executor_ = ws_.get_executor();
		// permessage-deflate stays off: compression is never negotiated.
		deadline_.expires_after(Loop::kHandshakeDeadline);
		deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (!ec && self->pending())
				self->drop();
		});
		awaitHead();
	}

	// Accepted, not yet upgraded, not dropped.
	bool pending() const { return life_ == Life::Upgrading; }

	// A pending connection that has sent nothing yet.
	bool silent()
	{
		if (!pending() || !head_.empty())
			return false;
		char c;
		return ::recv(fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
	}

	void send(std::string payload, bool binary) override
	{
		if (life_ != Life::Open)
			return;
		queue(std::move(payload), binary, 1);
		if (held_ > Loop::kMaxHeldBytes) {
			// Its requests wait long before this: only pushes that come
			// faster than the client reads get here.
			std::printf("Client %s falls behind its pushes: closing it (1008)\n", peer_.c_str());
			close(1008);
		}
	}

	void close(uint16_t code) override
	{
		if (life_ != Life::Open)
			return;
		life_ = Life::Closing;
		closeFrame_ = closePayload(code);
		handOver(code, {}, true);
		pump();
	}

	std::string describe() const override { return peer_; }

	// Ends the connection at once.
	void drop()
	{
		if (life_ == Life::Open)
			return ended();
		finish();
	}

private:
	// Accepted, its upgrade not yet answered; walked and answered; we
	// closed it (our close frame queued, its own awaited); its close
	// frame came (our answer queued); over. Past Open its disconnection
	// has been handed on and nothing more is walked for it.
	enum class Life { Upgrading, Open, Closing, Leaving, Ended };

	tcp::socket& socket() { return ws_.next_layer(); }
	int fd() { return socket().native_handle(); }

	void awaitHead()
	{
		socket().async_wait(tcp::socket::wait_read,
				    [self = shared_from_this()](const boost::system::error_code& ec) {
					    if (ec || !self->pending())
						    return self->drop();
					    self->takeHead();
				    });
	}

	// Takes the upgrade request up to its blank line and not a byte
	// further: what the client sent right behind it is its first frame.
	void takeHead()
	{
		const int fd = this->fd();
		char buf[4096];
		const size_t room = kMaxUpgradeBytes - head_.size();
		const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, room), MSG_PEEK | MSG_DONTWAIT);
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
			return awaitHead();
		if (n <= 0)
			return drop();
		const size_t prior = head_.size();
		head_.append(buf, static_cast<size_t>(n));
		const size_t end = head_.find("\r\n\r\n", prior >= 3 ? prior - 3 : 0);
		const size_t keep = end == std::string::npos ? head_.size() : end + 4;
		head_.resize(keep);
		const ssize_t take = static_cast<ssize_t>(keep - prior);
		if (::recv(fd, buf, static_cast<size_t>(take), MSG_DONTWAIT) != take)
			return drop();
		if (end == std::string::npos)
			return head_.size() >= kMaxUpgradeBytes ? drop() : awaitHead();
		upgrade();
	}

	void upgrade()
	{
		http::request_parser<http::string_body> parser;
		parser.header_limit(kMaxUpgradeBytes);
		boost::system::error_code ec;
		parser.put(asio::buffer(head_), ec);
		if (ec || !parser.is_done() || !websocket::is_upgrade(parser.get()))
			return drop();
		request_ = parser.release();
		head_ = std::string();
		// The stream answers the upgrade; every frame after is this
		// session's own, on the socket.
		ws_.async_accept(request_, [self = shared_from_this()](const boost::system::error_code& ec2) {
			if (ec2 || !self->pending())
				return self->drop();
			self->opened();
		});
	}

	void opened()
	{
		life_ = Life::Open;
		opened_ = true;
		deadline_.cancel();
		const std::string url(request_.target());
		request_ = {};
		// What it acknowledged before (its upgrade answer) is no sign of
		// life later.
		idleProgress_ = look();
		idleWatch_ = IdleWatch(Loop::kIdlePing, std::chrono::steady_clock::now());
		keepAlive();
		awaitRead();
		if (handlers_->onConnect)
			handlers_->onConnect(*this, url);
	}

	// Frames are read all the time, also while the client's requests wait
	// and after it was closed: its pings are answered and its close frame
	// is seen however much it sent before.
	void awaitRead()
	{
		socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
			if (ec)
				return self->ended();
			self->readTurn();
		});
	}

	// What the socket holds, up to kReadPerTurn: its frames taken, its
	// control frames before any request; the next turn is posted, so a
	// timer or a write gets its turn between two.
	void readTurn()
	{
		if (life_ == Life::Ended)
			return;
		std::vector<ClientFrames::Event> events;
		size_t got = 0;
		bool drained = false, over = false;
		while (got < kReadPerTurn) {
			const ssize_t n = ::recv(fd(), readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
			if (n > 0) {
				got += static_cast<size_t>(n);
				frames_.feed(readBuffer_.data(), static_cast<size_t>(n), events);
				continue;
			}
			if (n < 0 && errno == EINTR)
				continue;
			drained = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
			over = !drained;
			break;
		}
		readAll_ = drained;
		if (got > 0)
			idleWatch_.alive(std::chrono::steady_clock::now());
		taken(std::move(events));
		if (frames_.failure() != 0 && life_ == Life::Open) {
			std::printf("Client %s breaks the protocol: closing it (%u)\n", peer_.c_str(), frames_.failure());
			close(frames_.failure());
		}
		if (over)
			return ended();
		if (life_ == Life::Ended)
			return;
		if (!drained) {
			asio::post(executor_, [self = shared_from_this()] { self->readTurn(); });
			return;
		}
		awaitRead();
		walkWaiting();
	}

	// The frames of one read turn: a close frame first of all (the
	// requests read with it go as those that waited), pings answered,
	// requests walked or kept.
	void taken(std::vector<ClientFrames::Event> events)
	{
		std::vector<WaitingRequests::Request> requests;
		for (ClientFrames::Event& e : events) {
			switch (e.kind) {
			case ClientFrames::Kind::Ping:
				if (life_ == Life::Open)
					pong_ = std::move(e.payload);
				break;
			case ClientFrames::Kind::Pong:
				break;
			case ClientFrames::Kind::Close:
				return theirClose(e.code, std::move(requests));
			case ClientFrames::Kind::Text:
			case ClientFrames::Kind::Binary:
				if (life_ == Life::Open)
					requests.push_back({std::move(e.payload), e.kind == ClientFrames::Kind::Binary});
				break;
			}
		}
		if (!requests.empty())
			take(std::move(requests));
		pump();
	}

	void theirClose(uint16_t code, std::vector<WaitingRequests::Request> requests)
	{
		switch (life_) {
		case Life::Open:
			// It takes nothing more but the rest of the reply under way,
			// behind which its close is answered; its disconnection is
			// handed on now, not at the end of the handshake, so the next
			// client is served at once.
			life_ = Life::Leaving;
			closeFrame_ = closePayload(code);
			handOver(code, std::move(requests), false);
			return pump();
		case Life::Closing:
			if (closeWritten_)
				return finish();
			life_ = Life::Leaving;
			return;
		default:
			return;
		}
	}

	// Requests read: walked at once while nothing waits and the replies
	// leave room, kept in turn otherwise.
	void take(std::vector<WaitingRequests::Request> requests)
	{
		size_t i = 0;
		for (; i < requests.size() && life_ == Life::Open && !holding(); i++)
			walk(requests[i].text, requests[i].binary, 1, false);
		if (i == requests.size() || life_ != Life::Open)
			return;
		requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(i));
		const bool within = waiting_.add(std::move(requests), handlers_->doNow);
		if (waiting_.doneAtOnce() && !doneSaid_) {
			doneSaid_ = true;
			std::printf("Client %s asks more than may wait: its requests are done as they come, each answered "
				    "at its turn with what then stands\n",
				    peer_.c_str());
		}
		if (!within) {
			std::printf("Client %s asks for ever new things while its requests wait: closing it (1008)\n",
				    peer_.c_str());
			close(1008);
		}
	}

	bool holding() const { return held_ > Loop::kMaxQueuedBytes || !waiting_.empty(); }

	// One request answered, `replies` times (a turn of those answered
	// alike); `answered`: `text` is its reply.
	void walk(const std::string& text, bool binary, size_t replies, bool answered)
	{
		std::string reply = answered ? text : handlers_->answer ? handlers_->answer(*this, text, binary) : "";
		if (life_ == Life::Open)
			queue(std::move(reply), binary, replies);
	}

	// Walks the requests that waited, one a turn of the loop (a ping or a
	// timer gets its turn between two), while the replies leave room and
	// all the client sent has been read: a close it sent is seen before
	// anything more is walked for it.
	void walkWaiting()
	{
		if (walking_ || life_ != Life::Open || held_ > Loop::kMaxQueuedBytes || waiting_.empty() || !readAll_)
			return;
		walking_ = true;
		asio::post(executor_, [self = shared_from_this()] {
			self->walking_ = false;
			if (self->life_ != Life::Open || self->held_ > Loop::kMaxQueuedBytes || self->waiting_.empty())
				return;
			// More came meanwhile: it is read first (the read under way
			// walks on once all is read).
			int unread = 0;
			if (::ioctl(self->fd(), FIONREAD, &unread) == 0 && unread > 0) {
				self->readAll_ = false;
				return;
			}
			const auto turn = self->waiting_.next();
			self->walk(turn->text, turn->binary, turn->replies, turn->answered);
			self->pump();
			self->walkWaiting();
		});
	}

	// A reply (or a push) queued `copies` times, counted as the memory it
	// takes.
	void queue(std::string payload, bool binary, size_t copies)
	{
		if (payload.capacity() > payload.size() + payload.size() / 8 + 64)
			payload.shrink_to_fit();
		Out out;
		out.memory = sizeof(Out) + kSharedBytes + heapBytes(payload);
		out.text = std::make_shared<const std::string>(std::move(payload));
		out.binary = binary;
		out.copies = copies;
		held_ += out.memory;
		out_.push_back(std::move(out));
		if (held_ > Loop::kMaxQueuedBytes && !full_) {
			full_ = true;
			if (!slowSaid_)
				std::printf("Client %s reads slower than it asks: its requests wait\n", peer_.c_str());
			slowSaid_ = true;
			stallProgress_ = look();
			lastTaken_ = std::chrono::steady_clock::now();
			watchStall();
		}
		pump();
	}

	// The next write: the control frames due, then as much of the replies
	// as the client's pace lets go (at most kWriteBytes), in frames; our
	// close frame once the message under way has ended, and nothing after
	// it.
	void pump()
	{
		if (writing_ || life_ == Life::Ended || closeWritten_)
			return;
		write_.clear();
		if (pong_) {
			appendHead(write_, kFin | kPong, pong_->size());
			write_ += *pong_;
			pong_.reset();
		}
		if (pingDue_) {
			appendHead(write_, kFin | kPing, 0);
			pingDue_ = false;
		}
		bool closeFrame = false;
		if (life_ != Life::Open && sent_ == 0) {
			appendHead(write_, kFin | kClose, closeFrame_.size());
			write_ += closeFrame_;
			closeFrame = true;
		} else {
			appendReplies();
		}
		if (write_.empty()) {
			if (!out_.empty())
				awaitRoom();
			return;
		}
		writing_ = true;
		asio::async_write(socket(), asio::buffer(write_),
				  [self = shared_from_this(), closeFrame](const boost::system::error_code& ec, size_t) {
					  self->written(ec, closeFrame);
				  });
	}

	void appendReplies()
	{
		size_t ready = 0;
		for (const Out& o : out_) {
			const size_t left = o.text->size() - (&o == &out_.front() ? sent_ : 0);
			ready += (headBytes(left) + left) * o.copies;
			if (ready >= kWriteBytes)
				break;
		}
		if (ready == 0)
			return;
		// Once it has closed, or was closed, no pong waits behind its
		// bytes: the rest of the message under way goes as the kernel
		// takes it.
		size_t room = std::min(ready, kWriteBytes);
		if (life_ == Life::Open) {
			const auto now = std::chrono::steady_clock::now();
			if (pace_.lookDue(now)) {
				const PeerProgress p = look();
				pace_.saw(now, p);
				// Also a sign of life, while replies flow.
				if (p.takenSince(idleProgress_))
					idleWatch_.alive(now);
				idleProgress_ = p;
			}
			room = pace_.grant(now, room);
		}
		const size_t before = write_.size();
		while (room > 0 && !out_.empty()) {
			Out& front = out_.front();
			const std::string& text = *front.text;
			const size_t left = text.size() - sent_;
			const uint8_t kind = sent_ > 0 ? kContinuation : front.binary ? kBinary : kText;
			if (headBytes(left) + left <= room) {
				appendHead(write_, kFin | kind, left);
				write_.append(text, sent_, left);
				room -= headBytes(left) + left;
				sent_ = 0;
				if (--front.copies == 0) {
					held_ -= front.memory;
					out_.pop_front();
				}
				continue;
			}
			// A part: never one smaller than a frame's worth.
			const size_t part = room > 10 ? room - 10 : 0;
			if (part < ReplyPace::kMinFrame)
				break;
			appendHead(write_, kind, part);
			write_.append(text, sent_, part);
			sent_ += part;
			break;
		}
		pace_.wrote(write_.size() - before);
	}

	void awaitRoom()
	{
		if (waitingRoom_)
			return;
		waitingRoom_ = true;
		room_.expires_at(pace_.wake(std::chrono::steady_clock::now(), kWriteBytes));
		room_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			self->waitingRoom_ = false;
			if (!ec)
				self->pump();
		});
	}

	void written(const boost::system::error_code& ec, bool closeFrame)
	{
		writing_ = false;
		if (ec)
			return ended();
		if (closeFrame) {
			closeWritten_ = true;
			// Its own close came already: the handshake is over.
			if (life_ == Life::Leaving)
				return finish();
			return;
		}
		if (!outstanding_ && life_ == Life::Open) {
			// Its taking is watched from now on.
			outstanding_ = true;
			keepAlive();
		}
		if (!out_.empty() || pong_ || pingDue_ || life_ != Life::Open) {
			pump();
		} else {
			pace_.idle();
			// Nothing more to go: its taking is looked at on its own.
			keepAlive();
		}
		if (full_ && held_ <= Loop::kMaxQueuedBytes) {
			full_ = false;
			stall_.cancel();
		}
		walkWaiting();
	}

	// What the kernel shows of the client's reading. A failed lookup of
	// its socket is said once, and from then on only what it acknowledges
	// is looked at, its grace the longer one.
	PeerProgress look()
	{
		const PeerProgress p = peerProgress(fd(), !blind_);
		if (p.lookupError != 0 && p.lookupError != ENOENT && !blind_) {
			blind_ = true;
			std::printf("Client %s: its socket cannot be looked up (%s): its reading is judged by what it "
				    "acknowledges, over %lld s\n",
				    peer_.c_str(), std::strerror(p.lookupError),
				    static_cast<long long>(Loop::kBlindStallGrace.count()));
		}
		return p;
	}

	// While its replies fill the queue, the client must take some of them
	// within kStallGrace, as the kernel sees it (PeerTaken.h): a write
	// into the socket may wait on the socket's own buffer long after the
	// client took the last one. Where its socket cannot be looked up, only
	// what it acknowledges shows, at long intervals: kBlindStallGrace.
	void watchStall()
	{
		stall_.expires_after(kStallCheck);
		stall_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (ec || !self->full_ || self->life_ != Life::Open)
				return;
			const auto now = std::chrono::steady_clock::now();
			const PeerProgress p = self->look();
			const auto grace = self->blind_ ? Loop::kBlindStallGrace : Loop::kStallGrace;
			if (p.takenSince(self->stallProgress_)) {
				self->stallProgress_ = p;
				self->lastTaken_ = now;
			} else if (now - self->lastTaken_ >= grace) {
				std::printf("Client %s does not read its replies: closing it (1008)\n", self->peer_.c_str());
				return self->close(1008);
			}
			self->watchStall();
		});
	}

	// A client that vanished without a close frees the one-client slot: a
	// client that neither said a word nor took a byte for kIdlePing is
	// pinged, and dropped when it stays so for another (IdleWatch.h). One
	// whose pong waits behind its replies shows itself by taking them:
	// while something it was sent is not taken, its taking is looked at
	// every kTakenCheck, so that its last sign of life is known to that.
	void keepAlive()
	{
		if (life_ != Life::Open)
			return;
		auto at = idleWatch_.next();
		// While replies wait to go, the pace's looks see its taking.
		if (outstanding_ && out_.empty())
			at = std::min(at, std::chrono::steady_clock::now() + kTakenCheck);
		idle_.expires_at(at);
		idle_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (!ec)
				self->idleCheck();
		});
	}

	void idleCheck()
	{
		if (life_ != Life::Open)
			return;
		const auto now = std::chrono::steady_clock::now();
		const PeerProgress p = look();
		if (p.takenSince(idleProgress_))
			idleWatch_.alive(now);
		idleProgress_ = p;
		outstanding_ = p.ahead() > 0 || !out_.empty();
		switch (idleWatch_.due(now)) {
		case IdleWatch::Step::Drop:
			std::printf("Client %s answers nothing, not even a ping: dropping it\n", peer_.c_str());
			return drop();
		case IdleWatch::Step::Ping:
			pingDue_ = true;
			pump();
			break;
		case IdleWatch::Step::Wait:
			break;
		}
		keepAlive();
	}

	// The disconnection, once, as the session leaves Open: with the
	// requests not yet done (those that waited, then `requests` read with
	// the close), for their writes. Nothing more is walked for the client;
	// only the message under way is finished. Posted where the caller may
	// be a push of the subscriptions that the disconnection ends.
	void handOver(uint16_t code, std::vector<WaitingRequests::Request> requests, bool posted)
	{
		WaitingRequests::Left left = waiting_.leave();
		for (WaitingRequests::Request& r : requests)
			left.texts.push_back(std::move(r.text));
		left.unanswered += requests.size();
		dropQueued();
		pong_.reset();
		pingDue_ = false;
		stall_.cancel();
		idle_.cancel();
		if (life_ != Life::Ended) {
			// A client that does not take its close frame is cut off.
			closeGrace_.expires_after(Loop::kCloseGrace);
			closeGrace_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
				if (!ec)
					self->finish();
			});
		}
		if (!handlers_->onDisconnect)
			return;
		auto tell = [self = shared_from_this(), code, left = std::move(left)]() mutable {
			self->handlers_->onDisconnect(*self, code, std::move(left.texts), left.unanswered);
		};
		if (posted)
			asio::post(executor_, std::move(tell));
		else
			tell();
	}

	// What waits behind the message under way is given up.
	void dropQueued()
	{
		while (out_.size() > (sent_ > 0 ? 1 : 0)) {
			held_ -= out_.back().memory;
			out_.pop_back();
		}
		if (!out_.empty())
			out_.front().copies = 1;
	}

	// The connection ended: its end of it, a failure, or a drop of ours.
	void ended()
	{
		if (life_ == Life::Ended)
			return;
		if (life_ == Life::Open) {
			// A failed write may end it before the read saw all the client
			// sent: what the socket still holds goes with the rest.
			std::vector<WaitingRequests::Request> requests = readRest();
			life_ = Life::Closing;
			handOver(1006, std::move(requests), false);
		}
		finish();
	}

	std::vector<WaitingRequests::Request> readRest()
	{
		std::vector<ClientFrames::Event> events;
		// Bounded: a client still sending is not read for ever.
		for (size_t got = 0; got < 4 * kReadPerTurn;) {
			const ssize_t n = ::recv(fd(), readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
			if (n > 0) {
				got += static_cast<size_t>(n);
				frames_.feed(readBuffer_.data(), static_cast<size_t>(n), events);
			} else if (!(n < 0 && errno == EINTR)) {
				break;
			}
		}
		std::vector<WaitingRequests::Request> requests;
		for (ClientFrames::Event& e : events) {
			if (e.kind == ClientFrames::Kind::Close)
				break;
			if (e.kind == ClientFrames::Kind::Text || e.kind == ClientFrames::Kind::Binary)
				requests.push_back({std::move(e.payload), e.kind == ClientFrames::Kind::Binary});
		}
		return requests;
	}

	// Over: the socket closed, what the session held given back.
	void finish()
	{
		if (life_ == Life::Ended)
			return;
		life_ = Life::Ended;
		stopTimers();
		boost::system::error_code ignored;
		socket().close(ignored);
		out_.clear();
		held_ = 0;
		std::string().swap(write_);
		std::vector<char>().swap(readBuffer_);
		frames_ = ClientFrames(0);
	}

	void stopTimers()
	{
		deadline_.cancel();
		closeGrace_.cancel();
		stall_.cancel();
		idle_.cancel();
		room_.cancel();
	}

	// The upgrade request, headers included: browsers send well under
	// this, cookies and all.
	static constexpr size_t kMaxUpgradeBytes = 16 * 1024;
	// A reply's largest write, and the unsent bytes the kernel takes from
	// a write.
	static constexpr size_t kWriteBytes = 16 * 1024;
	static constexpr size_t kUnsentBytes = 16 * 1024;
	// What one read turn takes from the socket, at most: all a burst
	// leaves in it, read before any of it is walked (a reset that comes
	// behind it drops what the socket still holds).
	static constexpr size_t kReadPerTurn = 2 * 1024 * 1024;
	static constexpr size_t kReadBytes = 64 * 1024;
	// What a queued reply's shared text takes beside its characters.
	static constexpr size_t kSharedBytes = 64;
	// A stalled client is closed at most this long after kStallGrace.
	static constexpr std::chrono::milliseconds kStallCheck{500};
	// How close a silent client's last taking is known.
	static constexpr std::chrono::seconds kTakenCheck{1};

	// A reply queued, sent `copies` times.
	struct Out {
		std::shared_ptr<const std::string> text;
		bool binary = false;
		size_t copies = 1;
		size_t memory = 0;
	};

	websocket::stream<tcp::socket> ws_;
	asio::any_io_executor executor_;
	std::shared_ptr<ServerHandlers> handlers_;
	asio::steady_timer deadline_;
	asio::steady_timer closeGrace_;
	// Runs while the replies fill the queue.
	asio::steady_timer stall_;
	asio::steady_timer idle_;
	// Runs while the replies wait for room at the client.
	asio::steady_timer room_;
	std::string head_;
	http::request<http::string_body> request_;
	std::string peer_;
	Life life_ = Life::Upgrading;
	bool opened_ = false;

	// Reading: the frames taken; the last turn read all the socket held.
	std::vector<char> readBuffer_ = std::vector<char>(kReadBytes);
	ClientFrames frames_;
	bool readAll_ = false;

	// Its requests waiting, and a posted walk of the next under way.
	WaitingRequests waiting_;
	bool walking_ = false;
	bool doneSaid_ = false;

	// Writing: the replies queued, the memory they take, what of the
	// front one is written; the write under way; the control frames due.
	std::deque<Out> out_;
	size_t held_ = 0;
	size_t sent_ = 0;
	std::string write_;
	bool writing_ = false;
	bool waitingRoom_ = false;
	std::optional<std::string> pong_;
	bool pingDue_ = false;
	std::string closeFrame_;
	bool closeWritten_ = false;
	ReplyPace pace_;

	// Over kMaxQueuedBytes: requests read wait; what the client had taken
	// then, and when it last took something; its socket could not be
	// looked up.
	bool full_ = false;
	bool slowSaid_ = false;
	PeerProgress stallProgress_;
	std::chrono::steady_clock::time_point lastTaken_;
	bool blind_ = false;

	// Keep-alive: its last signs of life; what the client had taken at
	// the last look; something it was sent is not taken yet.
	IdleWatch idleWatch_;
	PeerProgress idleProgress_;
	bool outstanding_ = false;
};

class AsioLoop : public Loop {
public:
	AsioLoop() : work_(asio::make_work_guard(io_)), backoff_(io_) {}

	void run() override { io_.run(); }
	void stop() override { io_.stop(); }
	void post(std::function<void()> work) override { asio::post(io_, std::move(work)); }

	std::unique_ptr<Timer> every(std::chrono::milliseconds first, std::chrono::milliseconds period,
				     std::function<void()> tick) override
	{
		return std::make_unique<AsioTimer>(io_, first, period, std::move(tick));
	}

	std::unique_ptr<FdWatch> watchFd(int fd, std::function<void()> ready) override
	{
		return std::make_unique<AsioFdWatch>(io_, fd, std::move(ready));
	}

	std::unique_ptr<FdWatch> watchPriority(int fd, std::function<void()> ready) override
	{
		// wait_error is the reactor's EPOLLPRI (with EPOLLERR), edge-triggered.
		return std::make_unique<AsioFdWatch>(io_, fd, std::move(ready),
						     asio::posix::stream_descriptor::wait_error);
	}

	bool listen(int port, ServerHandlers handlers, std::string* why) override
	{
		boost::system::error_code ec;
		const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
		acceptor_.emplace(io_);
		// Close-on-exec from the start: the hand-off tool's children must
		// not keep the port after this process ends.
		const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		if (fd < 0)
			ec.assign(errno, boost::system::system_category());
		else
			acceptor_->assign(tcp::v4(), fd, ec);
		if (!ec)
			acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
		if (!ec)
			acceptor_->bind(at, ec);
		if (!ec)
			acceptor_->listen(asio::socket_base::max_listen_connections, ec);
		if (ec) {
			if (why)
				*why = ec.message();
			if (fd >= 0 && !acceptor_->is_open())
				::close(fd);
			acceptor_.reset();
			return false;
		}
		handlers_ = std::make_shared<ServerHandlers>(std::move(handlers));
		awaitAccept();
		return true;
	}

private:
	void awaitAccept()
	{
		acceptor_->async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
			if (ec == asio::error::operation_aborted)
				return;
			if (ec)
				return backOff(ec.value());
			acceptReady();
		});
	}

	void acceptReady()
	{
		// A batch at a time: the handshakes of those taken get their turn
		// before the next batch may push them out.
		for (int taken = 0; taken < kAcceptBatch;) {
			const int fd = ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (fd >= 0) {
				admit(fd);
				taken++;
				continue;
			}
			const int err = errno;
			if (err == EAGAIN || err == EWOULDBLOCK)
				break;
			if (err == EINTR || err == ECONNABORTED || err == EPROTO)
				continue;
			// Out of descriptors: a connection that has not said a word
			// gives way before anyone waits.
			if ((err == EMFILE || err == ENFILE) && dropOldestPending(true))
				continue;
			return backOff(err);
		}
		failing_ = false;
		awaitAccept();
	}

	void admit(int fd)
	{
		boost::system::error_code ec;
		tcp::socket socket(io_);
		socket.assign(tcp::v4(), fd, ec);
		if (ec) {
			::close(fd);
			return;
		}
		while (pendingCount() >= kMaxPendingHandshakes)
			dropOldestPending(false);
		auto session = std::make_shared<WsSession>(std::move(socket), handlers_);
		pending_.push_back(session);
		session->start();
	}

	size_t pendingCount()
	{
		std::erase_if(pending_, [](const std::weak_ptr<WsSession>& w) {
			auto s = w.lock();
			return !s || !s->pending();
		});
		return pending_.size();
	}

	// The oldest silent pending connection (with `silentOnly` false, the
	// oldest of all when none is silent) is dropped; false when none was.
	bool dropOldestPending(bool silentOnly)
	{
		if (pendingCount() == 0)
			return false;
		for (auto it = pending_.begin(); it != pending_.end(); ++it) {
			auto s = it->lock();
			if (s && s->silent()) {
				s->drop();
				pending_.erase(it);
				return true;
			}
		}
		if (silentOnly)
			return false;
		if (auto s = pending_.front().lock())
			s->drop();
		pending_.erase(pending_.begin());
		return true;
	}

	// A failing accept is retried after a pause, not at once: the
	// connection stays in the backlog, so retrying at once only spins.
	void backOff(int err)
	{
		if (!failing_)
			std::printf("Accepting a connection failed: %s; trying again every %lld ms\n", std::strerror(err),
				    static_cast<long long>(Loop::kAcceptBackoff.count()));
		failing_ = true;
		backoff_.expires_after(Loop::kAcceptBackoff);
		backoff_.async_wait([this](const boost::system::error_code& ec) {
			if (!ec && acceptor_ && acceptor_->is_open())
				acceptReady();
		});
	}

	static constexpr int kAcceptBatch = 8;

	asio::io_context io_;
	asio::executor_work_guard<asio::io_context::executor_type> work_;
	std::optional<tcp::acceptor> acceptor_;
	std::shared_ptr<ServerHandlers> handlers_;
	asio::steady_timer backoff_;
	// Connections in their handshake, oldest first.
	std::vector<std::weak_ptr<WsSession>> pending_;
	bool failing_ = false;
};

}  // namespace

std::unique_ptr<Loop> Loop::create()
{
	return std::make_unique<AsioLoop>();
}

}  // namespace dspconfd
