#include <deque>
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "Loop.h"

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

class WsSession : public Session, public std::enable_shared_from_this<WsSession> {
public:
	WsSession(tcp::socket socket, std::shared_ptr<ServerHandlers> handlers)
		: ws_(std::move(socket)), handlers_(std::move(handlers))
	{
		boost::system::error_code ec;
		// Replies are small and awaited: no waiting for more to coalesce.
		ws_.next_layer().set_option(tcp::no_delay(true), ec);
		auto ep = ws_.next_layer().remote_endpoint(ec);
		peer_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
	}

	void start()
	{
		// Pings on an idle connection: a client that vanished without a
		// close frees the one-client slot instead of holding it forever.
		auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
		timeouts.keep_alive_pings = true;
		ws_.set_option(timeouts);
		ws_.read_message_max(Loop::kMaxMessageBytes);
		// permessage-deflate stays off: compression is never negotiated.
		http::async_read(ws_.next_layer(), buffer_, request_,
				 [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
					 if (ec || !websocket::is_upgrade(self->request_))
						 return self->drop();
					 self->ws_.async_accept(self->request_,
								[self](const boost::system::error_code& ec2) {
									if (ec2)
										return self->drop();
									self->opened();
								});
				 });
	}

	void send(std::string payload, bool binary) override
	{
		if (gone_)
			return;
		queue_.emplace_back(std::move(payload), binary);
		if (queue_.size() == 1)
			writeFront();
	}

	void close(uint16_t code) override
	{
		if (gone_ || closing_)
			return;
		closing_ = true;
		ws_.async_close(websocket::close_reason(code),
				[self = shared_from_this()](const boost::system::error_code&) {});
	}

	std::string describe() const override { return peer_; }

private:
	void opened()
	{
		open_ = true;
		const std::string url(request_.target());
		read();
		if (handlers_->onConnect)
			handlers_->onConnect(*this, url);
	}

	void read()
	{
		ws_.async_read(buffer_, [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
			if (ec)
				return self->gone();
			const std::string payload = beast::buffers_to_string(self->buffer_.data());
			self->buffer_.consume(self->buffer_.size());
			const bool binary = !self->ws_.got_text();
			if (self->handlers_->onMessage)
				self->handlers_->onMessage(*self, payload, binary);
			if (!self->gone_)
				self->read();
		});
	}

	void writeFront()
	{
		ws_.binary(queue_.front().second);
		ws_.async_write(asio::buffer(queue_.front().first),
				[self = shared_from_this()](const boost::system::error_code& ec, size_t) {
					if (ec) {
						self->queue_.clear();
						return;
					}
					self->queue_.pop_front();
					if (!self->queue_.empty() && !self->gone_)
						self->writeFront();
				});
	}

	void drop()
	{
		boost::system::error_code ignored;
		ws_.next_layer().close(ignored);
	}

	void gone()
	{
		if (gone_)
			return;
		gone_ = true;
		queue_.clear();
		if (open_ && handlers_->onDisconnect)
			handlers_->onDisconnect(*this, static_cast<uint16_t>(ws_.reason().code));
		drop();
	}

	websocket::stream<tcp::socket> ws_;
	std::shared_ptr<ServerHandlers> handlers_;
	beast::flat_buffer buffer_;
	http::request<http::string_body> request_;
	std::deque<std::pair<std::string, bool>> queue_;
	std::string peer_;
	bool open_ = false;
	bool closing_ = false;
	bool gone_ = false;
};

class AsioLoop : public Loop {
public:
	AsioLoop() : work_(asio::make_work_guard(io_)) {}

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
		acceptor_->open(at.protocol(), ec);
		if (!ec)
			acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
		if (!ec)
			acceptor_->bind(at, ec);
		if (!ec)
			acceptor_->listen(asio::socket_base::max_listen_connections, ec);
		if (ec) {
			if (why)
				*why = ec.message();
			acceptor_.reset();
			return false;
		}
		handlers_ = std::make_shared<ServerHandlers>(std::move(handlers));
		accept();
		return true;
	}

private:
	void accept()
	{
		acceptor_->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
			if (!ec)
				std::make_shared<WsSession>(std::move(socket), handlers_)->start();
			if (acceptor_ && acceptor_->is_open())
				accept();
		});
	}

	asio::io_context io_;
	asio::executor_work_guard<asio::io_context::executor_type> work_;
	std::optional<tcp::acceptor> acceptor_;
	std::shared_ptr<ServerHandlers> handlers_;
};

}  // namespace

std::unique_ptr<Loop> Loop::create()
{
	return std::make_unique<AsioLoop>();
}

}  // namespace dspconfd
