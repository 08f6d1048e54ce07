#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "IdleWatch.h"
#include "Loop.h"
#include "PeerTaken.h"
#include "ReplyPace.h"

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

// A write of the WebSocket stream's, with its handler, run through the
// handler's own executor.
class StreamCompletion {
public:
	virtual ~StreamCompletion() = default;
	virtual void complete(const boost::system::error_code& ec, size_t bytes) = 0;
};

template <class Handler>
class StreamCompletionOf : public StreamCompletion {
public:
	StreamCompletionOf(Handler h, tcp::socket::executor_type fallback)
		: handler_(std::move(h)), executor_(asio::get_associated_executor(handler_, fallback))
	{
	}
	void complete(const boost::system::error_code& ec, size_t bytes) override
	{
		asio::post(executor_, beast::bind_front_handler(std::move(handler_), ec, bytes));
	}

private:
	Handler handler_;
	asio::associated_executor_t<Handler, tcp::socket::executor_type> executor_;
};

struct StreamWrite {
	std::string bytes;
	std::unique_ptr<StreamCompletion> done;
	bool close = false;
};

// One frame of a reply, its payload the session's.
struct ReplyFrame {
	std::array<uint8_t, 10> head{};
	size_t headBytes = 0;
	asio::const_buffer payload;
	bool fin = false;
	std::function<void(const boost::system::error_code&)> done;
};

// Below the WebSocket stream: every byte to the client goes out here, one
// write at a time. The session's reply frames and the stream's own writes
// (its upgrade answer, pongs, a ping, the close frame) take turns: the
// stream's go between two frames of a reply, but a close frame waits for
// the end of the message under way, as a client's library may fail the
// connection on a close inside a message (python3-websockets does, 1002).
class FrameGate {
public:
	using executor_type = tcp::socket::executor_type;

	explicit FrameGate(tcp::socket socket) : socket_(std::move(socket)) {}
	FrameGate(FrameGate&&) = delete;

	executor_type get_executor() noexcept { return socket_.get_executor(); }
	// The stream's lowest layer.
	tcp::socket& next_layer() { return socket_; }
	const tcp::socket& next_layer() const { return socket_; }

	template <class Buffers, class Handler>
	auto async_read_some(const Buffers& buffers, Handler&& handler)
	{
		return socket_.async_read_some(buffers, std::forward<Handler>(handler));
	}

	// The stream's writes, each taken whole (one frame, or the upgrade
	// answer). The stream has one under way at a time.
	template <class Buffers, class Handler>
	auto async_write_some(const Buffers& buffers, Handler&& handler)
	{
		return asio::async_initiate<Handler, void(boost::system::error_code, size_t)>(
			[this](auto done, const Buffers& b) {
				std::string bytes(asio::buffer_size(b), '\0');
				asio::buffer_copy(asio::buffer(bytes), b);
				streamWrite(std::move(bytes),
					    std::make_unique<StreamCompletionOf<decltype(done)>>(std::move(done), get_executor()));
			},
			handler, buffers);
	}

	// One frame of a reply: `first` opens the message (a text or a binary
	// one), `fin` ends it. `done` runs once it is written, or has failed.
	void writeFrame(bool first, bool binary, bool fin, asio::const_buffer payload,
			std::function<void(const boost::system::error_code&)> done)
	{
		frame_.emplace();
		frame_->fin = fin;
		frame_->payload = payload;
		frame_->done = std::move(done);
		// Unmasked, no extension bits: a server's frame.
		uint8_t* h = frame_->head.data();
		h[0] = static_cast<uint8_t>((fin ? 0x80 : 0) | (first ? (binary ? 0x2 : 0x1) : 0x0));
		const uint64_t n = payload.size();
		if (n < 126) {
			h[1] = static_cast<uint8_t>(n);
			frame_->headBytes = 2;
		} else if (n < 65536) {
			h[1] = 126;
			h[2] = static_cast<uint8_t>(n >> 8);
			h[3] = static_cast<uint8_t>(n);
			frame_->headBytes = 4;
		} else {
			h[1] = 127;
			for (int i = 0; i < 8; i++)
				h[2 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
			frame_->headBytes = 10;
		}
		pump();
	}

	// Closes the socket: what waits fails.
	void close()
	{
		boost::system::error_code ignored;
		socket_.close(ignored);
		fail(asio::error::operation_aborted);
	}

private:
	void streamWrite(std::string bytes, std::unique_ptr<StreamCompletion> done)
	{
		stream_.emplace();
		// Always whole: the stream writes a control frame in one go.
		stream_->close = bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0x88;
		stream_->bytes = std::move(bytes);
		stream_->done = std::move(done);
		pump();
	}

	void pump()
	{
		if (busy_)
			return;
		if (failed_)
			return fail(failure_);
		if (stream_ && !(stream_->close && inMessage_)) {
			busy_ = true;
			asio::async_write(socket_, asio::buffer(stream_->bytes),
					  [this](const boost::system::error_code& ec, size_t) { streamWritten(ec); });
		} else if (frame_ && closeSent_) {
			// Nothing follows a close frame.
			auto done = std::move(frame_->done);
			frame_.reset();
			asio::post(socket_.get_executor(), [done = std::move(done)] { done(asio::error::operation_aborted); });
		} else if (frame_) {
			busy_ = true;
			const std::array<asio::const_buffer, 2> out{asio::buffer(frame_->head.data(), frame_->headBytes),
								     frame_->payload};
			asio::async_write(socket_, out, [this](const boost::system::error_code& ec, size_t) { frameWritten(ec); });
		}
	}

	void streamWritten(const boost::system::error_code& ec)
	{
		busy_ = false;
		StreamWrite w = std::move(*stream_);
		stream_.reset();
		if (!ec && w.close)
			closeSent_ = true;
		w.done->complete(ec, ec ? 0 : w.bytes.size());
		if (ec)
			return fail(ec);
		pump();
	}

	void frameWritten(const boost::system::error_code& ec)
	{
		busy_ = false;
		auto done = std::move(frame_->done);
		if (!ec)
			inMessage_ = !frame_->fin;
		frame_.reset();
		if (ec) {
			failed_ = true;
			failure_ = ec;
		}
		// It may hand over the next frame at once.
		done(ec);
		pump();
	}

	// The socket failed or was closed: what waits fails with it.
	void fail(const boost::system::error_code& ec)
	{
		if (!failed_) {
			failed_ = true;
			failure_ = ec;
		}
		if (busy_)
			return;
		if (stream_) {
			auto w = std::move(stream_->done);
			stream_.reset();
			w->complete(failure_, 0);
		}
		if (frame_) {
			auto done = std::move(frame_->done);
			frame_.reset();
			asio::post(socket_.get_executor(), [done = std::move(done), ec = failure_] { done(ec); });
		}
	}

	tcp::socket socket_;
	std::optional<StreamWrite> stream_;
	std::optional<ReplyFrame> frame_;
	// A write is on the socket.
	bool busy_ = false;
	// A message's frames are under way: a close frame waits.
	bool inMessage_ = false;
	bool closeSent_ = false;
	bool failed_ = false;
	boost::system::error_code failure_;
};

// How the stream ends its connection (found by argument-dependent lookup):
// as it does a socket's.
template <class Handler>
void async_teardown(beast::role_type role, FrameGate& gate, Handler&& handler)
{
	websocket::async_teardown(role, gate.next_layer(), std::forward<Handler>(handler));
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
		  idleWatch_(Loop::kIdlePing, std::chrono::steady_clock::now())
	{
		boost::system::error_code ec;
		// Replies are small and awaited: no waiting for more to coalesce.
		socket().set_option(tcp::no_delay(true), ec);
		// What the kernel holds unsent stays small, so a pong waits behind
		// at most one frame and this, not megabytes of a slow reader's
		// send buffer.
		socket().set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(
						    static_cast<int>(kUnsentBytes)),
					    ec);
		auto ep = socket().remote_endpoint(ec);
		peer_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
	}

	void start()
	{
		// The stream's own idle timeout would end a slow reader whose pong
		// waits behind its replies: keepAlive() does that job instead.
		auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
		timeouts.idle_timeout = websocket::stream_base::none();
		timeouts.keep_alive_pings = false;
		ws_.set_option(timeouts);
		ws_.read_message_max(Loop::kMaxMessageBytes);
		ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
			idleWatch_.alive(std::chrono::steady_clock::now());
			if (kind == websocket::frame_type::close)
				asio::post(ws_.get_executor(), [self = shared_from_this()] { self->leaving(); });
		});
		// permessage-deflate stays off: compression is never negotiated.
		deadline_.expires_after(Loop::kHandshakeDeadline);
		deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (!ec && self->pending())
				self->drop();
		});
		awaitHead();
	}

	// Accepted, not yet upgraded, not dropped.
	bool pending() const { return !open_ && !dropped_; }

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
		if (gone_ || closing_ || left_)
			return;
		held_ += payload.size();
		queue_.emplace_back(std::move(payload), binary);
		if (!writing_)
			writeFront();
		if (held_ > Loop::kMaxHeldBytes) {
			// Its requests wait long before this: only pushes that come
			// faster than the client reads get here.
			std::printf("Client %s falls behind its pushes: closing it (1008)\n", peer_.c_str());
			return cutOff();
		}
		if (held_ > Loop::kMaxQueuedBytes && !full_) {
			full_ = true;
			if (!slowSaid_)
				std::printf("Client %s reads slower than it asks: its requests wait\n", peer_.c_str());
			slowSaid_ = true;
			progress_ = progress();
			lastProgress_ = std::chrono::steady_clock::now();
			watchStall();
		}
	}

	void close(uint16_t code) override
	{
		if (gone_ || closing_ || left_)
			return;
		closing_ = true;
		stall_.cancel();
		// What it sends from now on is read to its close frame, not
		// walked; the read under way takes the close frame back, and the
		// end of the connection.
		ws_.async_close(websocket::close_reason(code),
				[self = shared_from_this()](const boost::system::error_code&) {});
		// Its disconnection is handed on now, with the requests that
		// waited, not once it has taken its close frame (a client that
		// reads nothing never does): the next client is served at once.
		// Posted: the caller may be a push of the subscriptions that the
		// disconnection ends.
		asio::post(ws_.get_executor(), [self = shared_from_this()] { self->handOver(); });
		// A client that does not take its close frame is cut off.
		closeGrace_.expires_after(Loop::kCloseGrace);
		closeGrace_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (!ec)
				self->drop();
		});
	}

	std::string describe() const override { return peer_; }

	// Closes the connection at once; an open one then ends through its read.
	void drop()
	{
		dropped_ = true;
		deadline_.cancel();
		ws_.next_layer().close();
	}

private:
	tcp::socket& socket() { return ws_.next_layer().next_layer(); }
	int fd() { return socket().native_handle(); }

	void awaitHead()
	{
		socket().async_wait(tcp::socket::wait_read,
					    [self = shared_from_this()](const boost::system::error_code& ec) {
						    if (ec || self->dropped_)
							    return self->drop();
						    self->takeHead();
					    });
	}

	// Takes the upgrade request up to its blank line and not a byte
	// further: what the client sent right behind it is its first frame,
	// which the WebSocket stream must read from the socket itself.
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
		ws_.async_accept(request_, [self = shared_from_this()](const boost::system::error_code& ec2) {
			if (ec2 || self->dropped_)
				return self->drop();
			self->opened();
		});
	}

	void opened()
	{
		open_ = true;
		deadline_.cancel();
		const std::string url(request_.target());
		// What it acknowledged before (its upgrade answer) is no sign of
		// life later.
		idleProgress_ = progress();
		idleWatch_ = IdleWatch(Loop::kIdlePing, std::chrono::steady_clock::now());
		read();
		keepAlive();
		if (handlers_->onConnect)
			handlers_->onConnect(*this, url);
	}

	// Frames are read all the time (the stream answers pings and a close
	// frame while it reads), also while the client's requests wait.
	void read()
	{
		ws_.async_read(buffer_, [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
			if (ec)
				return self->gone();
			self->idleWatch_.alive(std::chrono::steady_clock::now());
			self->binary_ = !self->ws_.got_text();
			self->take();
		});
	}

	// A message read: walked at once, or, while replies the client has
	// not taken fill the queue (or requests wait already), kept in turn
	// until they drain. A closed client's messages are read to its close
	// frame, not walked. The next frame is read in any case.
	void take()
	{
		const auto data = buffer_.data();
		const std::string_view payload(static_cast<const char*>(data.data()), data.size());
		if (closing_ || left_) {
		} else if (full_ || !waiting_.empty()) {
			keepWaiting(payload);
		} else if (handlers_->onMessage) {
			handlers_->onMessage(*this, payload, binary_);
		}
		buffer_.consume(buffer_.size());
		// A large message's room is given back, not kept for the next.
		if (buffer_.capacity() > kKeptReadRoom)
			buffer_.shrink_to_fit();
		if (gone_)
			return;
		if (waitingBytes_ > Loop::kMaxKeptWaitingBytes && !closing_ && !left_) {
			std::printf("Client %s asks for ever new things while its requests wait: closing it (1008)\n",
				    peer_.c_str());
			cutOff();
		}
		read();
	}

	// A request kept until the replies drain. Past kMaxWaitingBytes it
	// takes the place of the waiting one that stands for the same; one
	// that keeps its place (or came below the bound, unasked) keeps every
	// earlier one in theirs.
	void keepWaiting(std::string_view payload)
	{
		std::optional<std::string> standsFor;
		if (waitingBytes_ >= Loop::kMaxWaitingBytes && handlers_->standsFor)
			standsFor = handlers_->standsFor(payload);
		if (!standsFor)
			replaceable_.clear();
		if (standsFor) {
			const auto earlier = replaceable_.find(standsFor->empty() ? payload : std::string_view(*standsFor));
			if (earlier != replaceable_.end()) {
				const auto replaced = earlier->second;
				replaceable_.erase(earlier);
				waitingBytes_ -= replaced->text.size();
				waiting_.erase(replaced);
			}
		}
		waitingBytes_ += payload.size();
		waiting_.push_back(Waiting{std::string(payload), binary_, std::move(standsFor)});
		if (waiting_.back().standsFor) {
			const auto last = std::prev(waiting_.end());
			replaceable_.emplace(last->key(), last);
		}
	}

	// Walks the requests that waited, one a turn of the loop (a ping or a
	// timer gets its turn between two), until the queue fills again.
	void walkWaiting()
	{
		if (walking_)
			return;
		if (waiting_.empty() || full_ || closing_ || gone_ || left_)
			return;
		walking_ = true;
		asio::post(ws_.get_executor(), [self = shared_from_this()] {
			self->walking_ = false;
			if (self->gone_ || self->closing_ || self->left_ || self->full_ || self->waiting_.empty())
				return;
			const auto first = self->waiting_.begin();
			if (first->standsFor) {
				const auto entry = self->replaceable_.find(first->key());
				if (entry != self->replaceable_.end() && entry->second == first)
					self->replaceable_.erase(entry);
			}
			Waiting w = std::move(*first);
			self->waiting_.pop_front();
			self->waitingBytes_ -= w.text.size();
			if (self->handlers_->onMessage)
				self->handlers_->onMessage(*self, w.text, w.binary);
			self->walkWaiting();
		});
	}

	// A reply goes out in frames of at most kFrameBytes, and of no more
	// than the client's pace lets go (ReplyPace.h), so a pong waits behind
	// what it reads in a fraction of a second, not a whole reply; the next
	// frame follows as soon as there is room. Where the client's socket
	// cannot be looked up, its pace is not known: frames go as the kernel
	// takes them.
	void writeFront()
	{
		writing_ = true;
		const auto& [text, binary] = queue_.front();
		size_t n = std::min(kFrameBytes, text.size() - sent_);
		if (!blind_ && !pace_.fits(n)) {
			const PeerProgress p = progress();
			if (!blind_ && p.unread >= 0) {
				n = pace_.grant(std::chrono::steady_clock::now(), p.consumed(), p.ahead(), n);
				if (n == 0)
					return awaitRoom();
			}
		}
		pace_.wrote(n);
		if (!outstanding_) {
			// Its taking is watched from now on.
			outstanding_ = true;
			keepAlive();
		}
		const bool fin = sent_ + n == text.size();
		ws_.next_layer().writeFrame(sent_ == 0, binary, fin, asio::buffer(text.data() + sent_, n),
					    [self = shared_from_this(), n, fin](const boost::system::error_code& ec) {
						    self->frameWritten(ec, n, fin);
					    });
	}

	void awaitRoom()
	{
		room_.expires_after(pace_.recheck());
		room_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (!ec && !self->gone_ && self->writing_ && !self->queue_.empty())
				self->writeFront();
		});
	}

	void frameWritten(const boost::system::error_code& ec, size_t n, bool fin)
	{
		if (ec) {
			// The read under way sees the end.
			writing_ = false;
			sent_ = 0;
			queue_.clear();
			held_ = 0;
			return;
		}
		if (!fin) {
			sent_ += n;
			return writeFront();
		}
		writing_ = false;
		sent_ = 0;
		held_ -= queue_.front().first.size();
		queue_.pop_front();
		if (!queue_.empty() && !gone_)
			writeFront();
		else
			pace_.idle();
		// After the next write is under way: what the drain lets in may
		// queue more.
		if (full_ && held_ <= Loop::kMaxQueuedBytes)
			drained();
	}

	void drained()
	{
		full_ = false;
		stall_.cancel();
		walkWaiting();
	}

	// What the kernel shows of the client's reading. A failed lookup of
	// its socket is said once, and its grace is then the longer one; a
	// socket not found is one that has just closed.
	PeerProgress progress()
	{
		const PeerProgress p = peerProgress(fd());
		if (p.lookupError != 0 && p.lookupError != ENOENT && !blind_) {
			blind_ = true;
			std::printf("Client %s: its socket cannot be looked up (%s): its reading is judged by what it "
				    "acknowledges, over %lld s\n",
				    peer_.c_str(), std::strerror(p.lookupError),
				    static_cast<long long>(Loop::kBlindStallGrace.count()));
		}
		return p;
	}

	// While its requests wait, the client must take some of its replies
	// within kStallGrace, as the kernel sees it (PeerTaken.h): a write
	// into the socket may wait on the socket's own buffer long after the
	// client took the last one. Where its socket cannot be looked up, only
	// what it acknowledges shows, at long intervals: kBlindStallGrace.
	void watchStall()
	{
		stall_.expires_after(kStallCheck);
		stall_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (ec || !self->full_ || self->gone_ || self->closing_)
				return;
			const auto now = std::chrono::steady_clock::now();
			const PeerProgress p = self->progress();
			const auto grace = self->blind_ ? Loop::kBlindStallGrace : Loop::kStallGrace;
			if (p.takenSince(self->progress_)) {
				self->progress_ = p;
				self->lastProgress_ = now;
			} else if (now - self->lastProgress_ >= grace) {
				std::printf("Client %s does not read its replies: closing it (1008)\n",
					    self->peer_.c_str());
				return self->cutOff();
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
		if (gone_ || closing_ || left_)
			return;
		auto at = idleWatch_.next();
		if (outstanding_)
			at = std::min(at, std::chrono::steady_clock::now() + kTakenCheck);
		idle_.expires_at(at);
		idle_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (!ec)
				self->idleCheck();
		});
	}

	void idleCheck()
	{
		if (gone_ || closing_ || left_)
			return;
		const auto now = std::chrono::steady_clock::now();
		const PeerProgress p = progress();
		if (p.takenSince(idleProgress_))
			idleWatch_.alive(now);
		idleProgress_ = p;
		outstanding_ = p.ahead() > 0;
		switch (idleWatch_.due(now)) {
		case IdleWatch::Step::Drop:
			std::printf("Client %s answers nothing, not even a ping: dropping it\n", peer_.c_str());
			return drop();
		case IdleWatch::Step::Ping:
			if (!pinging_) {
				pinging_ = true;
				ws_.async_ping({}, [self = shared_from_this()](const boost::system::error_code&) {
					self->pinging_ = false;
				});
			}
			break;
		case IdleWatch::Step::Wait:
			break;
		}
		keepAlive();
	}

	// What waits behind the message in flight is given up with the client.
	void cutOff()
	{
		dropQueued();
		close(1008);
	}

	void dropQueued()
	{
		if (queue_.size() > 1)
			queue_.erase(queue_.begin() + 1, queue_.end());
		if (!writing_)
			queue_.clear();
		held_ = queue_.empty() ? 0 : queue_.front().first.size();
	}

	// The client's close frame came. It takes nothing more but the rest of
	// the reply under way, behind which the stream answers its close; its
	// disconnection is handed on now, not at the end of the handshake, so
	// the next client is served at once.
	void leaving()
	{
		if (gone_ || closing_ || left_)
			return;
		dropQueued();
		stall_.cancel();
		idle_.cancel();
		handOver();
		closeGrace_.expires_after(Loop::kCloseGrace);
		closeGrace_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
			if (!ec)
				self->drop();
		});
	}

	// The connection ended: the client's close frame (the stream has
	// answered it), its end of the connection, or a failure.
	void gone()
	{
		if (gone_)
			return;
		gone_ = true;
		dropQueued();
		closeGrace_.cancel();
		stall_.cancel();
		idle_.cancel();
		room_.cancel();
		handOver();
		drop();
	}

	// The disconnection, once, with the requests that waited: nobody reads
	// their replies, so they go as they are, for their writes to be done.
	void handOver()
	{
		if (left_)
			return;
		left_ = true;
		replaceable_.clear();
		std::vector<std::string> unanswered;
		unanswered.reserve(waiting_.size());
		for (Waiting& w : waiting_)
			unanswered.push_back(std::move(w.text));
		waiting_.clear();
		waitingBytes_ = 0;
		if (open_ && handlers_->onDisconnect)
			handlers_->onDisconnect(*this, static_cast<uint16_t>(ws_.reason().code), std::move(unanswered));
	}

	// The upgrade request, headers included: browsers send well under
	// this, cookies and all.
	static constexpr size_t kMaxUpgradeBytes = 16 * 1024;
	// A reply's largest frames, and the unsent bytes the kernel takes
	// from a write.
	static constexpr size_t kFrameBytes = 16 * 1024;
	static constexpr size_t kUnsentBytes = 16 * 1024;
	// Read room kept between messages: a front end's requests fit.
	static constexpr size_t kKeptReadRoom = 64 * 1024;
	// A stalled client is closed at most this long after kStallGrace.
	static constexpr std::chrono::milliseconds kStallCheck{500};
	// How close a silent client's last taking is known.
	static constexpr std::chrono::seconds kTakenCheck{1};

	// A request kept until the replies drain, and what it stands for
	// when a later one may take its place ("": its own text).
	struct Waiting {
		std::string text;
		bool binary = false;
		std::optional<std::string> standsFor;

		std::string_view key() const { return standsFor->empty() ? std::string_view(text) : *standsFor; }
	};

	websocket::stream<FrameGate> ws_;
	std::shared_ptr<ServerHandlers> handlers_;
	asio::steady_timer deadline_;
	asio::steady_timer closeGrace_;
	// Runs while the queue is full.
	asio::steady_timer stall_;
	asio::steady_timer idle_;
	// Runs while the front message waits for room at the client.
	asio::steady_timer room_;
	beast::flat_buffer buffer_;
	std::string head_;
	http::request<http::string_body> request_;
	std::deque<std::pair<std::string, bool>> queue_;
	// Bytes of the queue, the message being written included.
	size_t held_ = 0;
	// The front message's frames are under way; `sent_` of it are written.
	bool writing_ = false;
	size_t sent_ = 0;
	// How much of a reply may go out at a time.
	ReplyPace pace_;
	// Over kMaxQueuedBytes: requests read wait in `waiting_`.
	bool full_ = false;
	std::list<Waiting> waiting_;
	size_t waitingBytes_ = 0;
	// The waiting requests a later one may take the place of, by what they
	// stand for: those behind the last that keeps its place.
	std::unordered_map<std::string_view, std::list<Waiting>::iterator> replaceable_;
	// A posted walk of the next waiting request is under way.
	bool walking_ = false;
	bool slowSaid_ = false;
	// The kind of the message read.
	bool binary_ = false;
	// What the client had taken, and when it last took something; its
	// socket could not be looked up.
	PeerProgress progress_;
	bool blind_ = false;
	std::chrono::steady_clock::time_point lastProgress_;
	// Keep-alive: its last signs of life; what the client had taken at
	// the last look; something it was sent is not taken yet; a ping not
	// yet out.
	IdleWatch idleWatch_;
	PeerProgress idleProgress_;
	bool outstanding_ = false;
	bool pinging_ = false;
	std::string peer_;
	bool open_ = false;
	// We closed it; its disconnection was handed on; its connection ended.
	bool closing_ = false;
	bool left_ = false;
	bool gone_ = false;
	bool dropped_ = false;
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
