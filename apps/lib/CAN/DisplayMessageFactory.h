#pragma once
// The display message store: the messages in force, ranked by priority
// into the texts and the flasher setting the displays show.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "DisplayMessage.h"
#include "FlasherStrobe.h"

// Display messages: the incoming set and the set in force.
inline const std::string incomingMessagePath = "/run/message";
inline const std::string backupMessagePath = "/run/messageBackup";
// "cp <incoming> <backup>" and the reverse, with the paths through the seam;
// constant lines of the program, for platform::commands().shell().
extern const std::string cpInctoBackCommand;
extern const std::string cpBacktoIncCommand;

class DisplayMessageFactory {
public:
	struct textPriority {
		std::string text;
		ePriority priority = eLowest;
		std::string messageId;
	};
	struct flasherPatternPriority {
		FlasherStrobe flasher;
		ePriority priority = eLowest;
		std::string messageId;
	};

	DisplayMessageFactory() = default;
	DisplayMessageFactory(const DisplayMessageFactory& other);
	DisplayMessageFactory& operator=(const DisplayMessageFactory& other);

	// Reloads the messages from the backup file, leaving out those already
	// expired; false when the file cannot be read.
	bool buildMessageListfromJSON();
	// Drops messages expired by now; whether any went.
	bool removeExpiredMessages();
	void rebuildMessageLists();
	// Best and second text among non-empty texts; earlier wins a tie.
	std::array<textPriority*, 2> getTopTwoTextPtrs();
	// Highest-ranking flasher that asks for a change; earlier wins a tie.
	flasherPatternPriority* getTopFlasherPtr();
	void updateMessagePriorities();
	bool isListEmpty() const { return m_DisplayMessages.empty(); }

	textPriority* currentText();
	flasherPatternPriority* currentFlasherPattern();
	const std::vector<DisplayMessage>& messages() const { return m_DisplayMessages; }

private:
	std::vector<DisplayMessage> m_DisplayMessages;
	std::vector<textPriority> m_TextMessages;
	std::vector<flasherPatternPriority> m_FlasherMessages;
	// Positions rather than pointers, so a copied store points into its own lists.
	std::optional<std::size_t> m_currentText;
	std::optional<std::size_t> m_currentFlasherPattern;
};
