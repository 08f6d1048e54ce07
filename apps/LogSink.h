#pragma once
// Every line the program prints leaves through LogSink, tagged with the
// topic of the module that wrote it, so that a test or the service can
// take the whole output in one place. Without a capture the text goes to
// standard output or standard error exactly as given, through stdio, so
// it keeps its order with anything else printed there.
//
// Modules hold a handle with their topic:
//   const ModuleLog kLog{"CAN"};
//   kLog.out() << "SOCKET_BEACON FD: " << fd << std::endl;
//   kLog.info(text);  // through the process logger, as kLog.log(level, text)
//
// Threads: Write from any thread. A capture runs on the writing thread,
// one call at a time.
#include <functional>
#include <string>
#include <string_view>

#include "LogLevels.h"
#include "platform/StatementText.h"

enum class LogStream { Out, Err };

struct LogRecord {
	std::string_view topic;
	LogStream stream;
	std::string_view text;  // as written, line ends included
};

class LogSink {
public:
	static void Write(std::string_view topic, LogStream stream, std::string_view text);

	// Takes every record instead of the standard streams; an empty
	// function puts them back.
	static void SetCapture(std::function<void(const LogRecord&)> capture);

	// The SIP and media layer's log into the sink, under topic "sipmedia".
	static void RouteSipLog();

	// The topic of the module whose ModuleLog::log runs on this thread,
	// else `fallback`: the logger's lines carry their module's topic.
	static std::string_view LoggerTopic(std::string_view fallback);

	// While it lives, LoggerTopic on this thread is `topic`.
	class TopicScope {
	public:
		explicit TopicScope(const char* topic);
		~TopicScope();
		TopicScope(const TopicScope&) = delete;
		TopicScope& operator=(const TopicScope&) = delete;

	private:
		const char* saved_;
	};
};

class ScopedLogCapture {
public:
	explicit ScopedLogCapture(std::function<void(const LogRecord&)> capture)
	{
		LogSink::SetCapture(std::move(capture));
	}
	~ScopedLogCapture() { LogSink::SetCapture({}); }
	ScopedLogCapture(const ScopedLogCapture&) = delete;
	ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
};

struct ToLogSink {
	const char* topic;
	LogStream stream;
	void operator()(std::string_view text) const { LogSink::Write(topic, stream, text); }
};
// One statement's text, handed to the sink whole when the statement ends.
using LogText = platform::StatementText<ToLogSink>;

class ModuleLog {
public:
	constexpr explicit ModuleLog(const char* topic) : topic_(topic) {}

	LogText out() const { return LogText(ToLogSink{topic_, LogStream::Out}); }
	LogText err() const { return LogText(ToLogSink{topic_, LogStream::Err}); }
	void printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
	void eprintf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
	// "what: <text of errno>" on standard error, as perror prints it.
	void perror(const char* what) const;
	void write(LogStream stream, std::string_view text) const { LogSink::Write(topic_, stream, text); }
	// Through the process logger, which decides whether it is printed
	// (defined with the logger, which sits above this seam).
	void log(KorvaneLogLevel level, const std::string& text) const;
	void log(KorvaneLogCategory category, const std::string& text) const;
	void info(const std::string& text) const { log(KorvaneLogLevel::INFO, text); }
	void warning(const std::string& text) const { log(KorvaneLogLevel::WARNING, text); }
	void error(const std::string& text) const { log(KorvaneLogLevel::ERROR, text); }

	const char* topic() const { return topic_; }

private:
	const char* topic_;
};
