#pragma once
// The value source of an edge subscription: one per watched GPIO input
// line and per process, kept in a static slot of the binding class that
// made it and re-targeted to the newest subscription (context) of that
// line. Its callable may log, touch files and name further subscriptions
// whose values are re-read and pushed with its own.
//
// One thread: the server's loop.
#include <functional>
#include <vector>

#include <rapidjson/document.h>

#include "zeltadsp/GPIO.h"

class JSON2DSPassociation;

class AsyncEventHandler {
public:
	using Related = std::vector<JSON2DSPassociation*>;
	using Callback = std::function<bool(GPIOIN&, Related&)>;

	AsyncEventHandler(GPIOIN* line, bool invert, void* context) : gpioState_(line), invert_(invert), contextData_(context) {}

	// The value of an edge: the callable's answer, else whether the line
	// reads other than 0; either way exclusive-ored with the invert flag.
	// A line that cannot be read throws (the caller answers null).
	void operator()(rapidjson::Value& value, Related& related)
	{
		bool v = cb_ ? cb_(*gpioState_, related) : gpioState_->mGetValue() != 0;
		value.SetBool(v != invert_);
	}

	int GetFD() const { return gpioState_->mGetFileDescriptor(); }
	GPIOIN* GetLine() const { return gpioState_; }
	void* GetData() const { return contextData_; }
	void SetData(void* context) { contextData_ = context; }
	void SetCB(Callback cb) { cb_ = std::move(cb); }
	bool Compare(const GPIOIN* line) const { return gpioState_ == line; }

private:
	GPIOIN* gpioState_;
	bool invert_;
	void* contextData_;
	Callback cb_;
};
