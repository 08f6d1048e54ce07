/*
 * Drives talkback by writing text to two device files, one for the relay and one for the gain.
 * Initialize must run before SetGain or SetTalkback, since both write to the descriptors it opens;
 * the destructor closes them. Failed opens and writes surface as exceptions.
 */
#include "TalkbackController.h"

#include "KorvaneLogger.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace {
const ModuleLog kLog{"calls"};
}  // namespace

TalkbackController::TalkbackController(const std::string& gainPath, const std::string& relayPath)
	: m_gain_path(gainPath), m_relay_path(relayPath)
{
}

TalkbackController::~TalkbackController()
{
	// -1 marks a descriptor that was never opened, as after an Initialize that threw at the first
	// or second file.
	if (m_tb_relay_fd >= 0)
		close(m_tb_relay_fd);
	if (m_gain_fd >= 0)
		close(m_gain_fd);
}

int TalkbackController::OpenFileDescriptor(const std::string& path, int flags)
{
	// O_CLOEXEC keeps the descriptor out of programs the process starts.
	int fd = open(platform::path(path).c_str(), flags | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error("Error accessing file via " + path + " " + std::strerror(errno));
	return fd;
}

ssize_t TalkbackController::WriteToFileDescriptor(int fd, const void* buffer, unsigned size)
{
	// Device attributes take the whole value at offset 0.
	ssize_t n = pwrite(fd, buffer, size, 0);
	if (n < 0)
		throw std::runtime_error(std::string("Error writing to file descriptor: ") + std::strerror(errno));
	return n;
}

void TalkbackController::Initialize()
{
	m_tb_relay_fd = OpenFileDescriptor(m_relay_path, O_RDWR);
	m_gain_fd = OpenFileDescriptor(m_gain_path, O_RDWR);
	kLog.out() << "TalkbackController initialized" << std::endl
		  << "  Gain Path: " << m_gain_path << std::endl
		  << "  Gain File Descriptor: " << m_gain_fd << std::endl
		  << "  Relay Path: " << m_relay_path << std::endl
		  << "  Relay File Descriptor: " << m_tb_relay_fd << std::endl;
}

void TalkbackController::SetGain(const std::string& gain)
{
	WriteToFileDescriptor(m_gain_fd, gain.data(), static_cast<unsigned>(gain.size()));
	// Follows the write, so a failed write leaves the old gain recorded.
	m_gain = std::stoi(gain);
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Talkback gain set to " + gain);
}

void TalkbackController::SetTalkback(talkback_dir_enum dir)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Set talkback " + std::to_string(dir));
	// The relay is active low: '0' switches talkback on, and every other direction writes '1'.
	const char byte = dir == TALKBACK_ON ? '0' : '1';
	WriteToFileDescriptor(m_tb_relay_fd, &byte, 1);
	m_current_dir = dir;
}
