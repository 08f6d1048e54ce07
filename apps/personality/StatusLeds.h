#pragma once
// The front status LED. The LED tool is slow to start, so it runs only when
// the state changes. Run loop only.

class StatusLeds {
public:
	// 1: green, 2: green steady ("yes"), anything else: red.
	void Set(int status);
	// The next Set() runs the tool whatever it shows now (after a
	// re-initialisation nobody knows what the LED shows).
	void Forget() { shown_ = -1; }
	// The state last sent; -1 before any.
	int Shown() const { return shown_; }

private:
	int shown_ = -1;
};
