#pragma once
// A talkback path driven through two device files: a relay that switches
// talkback on or off, and the talkback gain.
#include <string>

class TalkbackController {
public:
	enum talkback_dir_enum { TALKBACK_ON = 0, TALKBACK_OFF = 1, TALKBACK_MAX = 2 };

	TalkbackController(const std::string& gainPath, const std::string& relayPath);
	~TalkbackController();
	TalkbackController(const TalkbackController&) = delete;
	TalkbackController& operator=(const TalkbackController&) = delete;

	// Throws std::runtime_error when a file cannot be opened.
	void Initialize();
	// Throws std::runtime_error when the write fails or the text is no
	// number (then after the write).
	void SetGain(const std::string& gain);
	void SetTalkback(talkback_dir_enum dir);
	int GetGain() const { return m_gain; }

	static int OpenFileDescriptor(const std::string& path, int flags);
	static ssize_t WriteToFileDescriptor(int fd, const void* buffer, unsigned size);

private:
	[[maybe_unused]] const int defaultGain = 5;
	talkback_dir_enum m_current_dir = TALKBACK_OFF;
	int m_gain = 5;
	std::string m_gain_path;
	std::string m_relay_path;
	int m_tb_relay_fd = -1;
	int m_gain_fd = -1;
};
