/*
 * Loads display messages from the backup file and ranks them into the text and flasher setting to
 * show. Data flows one way: buildMessageListfromJSON or removeExpiredMessages changes the message
 * list, and updateMessagePriorities then derives the two ranked lists and the current positions
 * from it. Until that last call, the current entries still reflect the earlier messages. The class
 * takes no lock, so callers have to serialise access.
 */
#include "DisplayMessageFactory.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "LogSink.h"

// The root is a property of the process start, so the commands are built
// once, before main.
const std::string cpInctoBackCommand =
	"cp " + platform::path(incomingMessagePath) + " " + platform::path(backupMessagePath);
const std::string cpBacktoIncCommand =
	"cp " + platform::path(backupMessagePath) + " " + platform::path(incomingMessagePath);

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

namespace {

time_t wallNow()
{
	return std::chrono::system_clock::to_time_t(platform::clock().wallNow());
}

}  // namespace

DisplayMessageFactory::DisplayMessageFactory(const DisplayMessageFactory& other)
	: m_DisplayMessages(other.m_DisplayMessages),
	  m_TextMessages(other.m_TextMessages),
	  m_FlasherMessages(other.m_FlasherMessages),
	  m_currentText(other.m_currentText),
	  m_currentFlasherPattern(other.m_currentFlasherPattern)
{
}

DisplayMessageFactory& DisplayMessageFactory::operator=(const DisplayMessageFactory& other)
{
	if (this != &other) {
		m_DisplayMessages = other.m_DisplayMessages;
		m_TextMessages = other.m_TextMessages;
		m_FlasherMessages = other.m_FlasherMessages;
		m_currentText = other.m_currentText;
		m_currentFlasherPattern = other.m_currentFlasherPattern;
	}
	return *this;
}

bool DisplayMessageFactory::buildMessageListfromJSON()
{
	// Cleared before the file is opened, so a failed read leaves no messages rather than the old
	// ones.
	m_DisplayMessages.clear();
	std::ifstream in(platform::path(backupMessagePath), std::ios::binary);
	if (!in) {
		kLog.out() << "SStream creation failed" << std::endl;
		return false;
	}
	std::stringstream whole;
	whole << in.rdbuf();
	const time_t now = wallNow();
	std::string line;
	// A blank line ends the set, and lines after it are not read. An empty file gives an empty
	// list and still counts as success.
	while (std::getline(whole, line) && !line.empty()) {
		std::stringstream ss(line);
		DisplayMessage msg(ss);
		// A line that could not be parsed keeps an expiry of 0, so this test drops it along with
		// the messages that are really out of date.
		if (!msg.HasExpired(now))
			m_DisplayMessages.push_back(std::move(msg));
	}
	return true;
}

bool DisplayMessageFactory::removeExpiredMessages()
{
	const time_t now = wallNow();
	bool removed = false;
	for (auto it = m_DisplayMessages.begin(); it != m_DisplayMessages.end();) {
		if (it->HasExpired(now)) {
			kLog.out() << "Erasing message: [" << it->mGettext() << "] with priority - "
				  << unsigned(it->Getpriority()) << std::endl;
			// erase moves the later messages down and returns the position of the next one, so the
			// iterator must not be advanced as well.
			it = m_DisplayMessages.erase(it);
			removed = true;
		} else {
			++it;
		}
	}
	return removed;
}

void DisplayMessageFactory::rebuildMessageLists()
{
	m_TextMessages.clear();
	m_FlasherMessages.clear();
	// The positions index the lists just cleared, so they are dropped with them; a stale one could
	// point past the end.
	m_currentText.reset();
	m_currentFlasherPattern.reset();
	for (const auto& m : m_DisplayMessages) {
		m_TextMessages.push_back({m.mGettext(), m.Getpriority(), m.mGetId()});
		m_FlasherMessages.push_back({m.mGetFlasherStrobe(), m.Getpriority(), m.mGetId()});
	}
}

std::array<DisplayMessageFactory::textPriority*, 2> DisplayMessageFactory::getTopTwoTextPtrs()
{
	textPriority* best = nullptr;
	textPriority* second = nullptr;
	for (auto& t : m_TextMessages) {
		if (t.text.empty())
			continue;
		if (!best || t.priority > best->priority) {
			// The former best moves down to second. With priorities 3, 5, 5 the second entry
			// displaces the first, then the third beats the 3 for second place, giving entries two
			// and three.
			second = best;
			best = &t;
		} else if (!second || t.priority > second->priority) {
			second = &t;
		}
	}
	return {best, second};
}

DisplayMessageFactory::flasherPatternPriority* DisplayMessageFactory::getTopFlasherPtr()
{
	flasherPatternPriority* top = nullptr;
	for (auto& f : m_FlasherMessages)
		if (f.flasher.mGetflasher_pattern() != eFP_MAX && (!top || f.priority > top->priority))
			top = &f;
	return top;
}

void DisplayMessageFactory::updateMessagePriorities()
{
	rebuildMessageLists();
	// The pointer is turned into an index by its distance from the start of the list. When no
	// flasher qualifies, the position stays empty as the rebuild left it.
	if (auto* f = getTopFlasherPtr())
		m_currentFlasherPattern = static_cast<std::size_t>(f - m_FlasherMessages.data());
	if (auto* t = getTopTwoTextPtrs()[0])
		m_currentText = static_cast<std::size_t>(t - m_TextMessages.data());
}

DisplayMessageFactory::textPriority* DisplayMessageFactory::currentText()
{
	// The pointer leads into the list itself and is valid only until the next rebuild or
	// assignment.
	return m_currentText ? &m_TextMessages[*m_currentText] : nullptr;
}

DisplayMessageFactory::flasherPatternPriority* DisplayMessageFactory::currentFlasherPattern()
{
	return m_currentFlasherPattern ? &m_FlasherMessages[*m_currentFlasherPattern] : nullptr;
}
