#pragma once
// One board and one configuration of `Config` for a whole in-process tree
// test binary, as in the process: the board is made before the first test,
// the configuration lives on (never freed).
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "DeviceModelRoot.h"
#include "MessageReaderJSON.h"

template <class Config>
class TreeBoard : public ::testing::Environment {
public:
	static DeviceModelRoot& board() { return *board_; }

	void SetUp() override
	{
		board_ = new DeviceModelRoot;
		Config::Instance(nullptr);
	}
	void TearDown() override { delete board_; }

	// The reply to one request walked over the configuration's tree.
	static std::string ask(const std::string& request)
	{
		AutoMessageHandler amh;
		return answerRequest(request, amh, Config::Instance(nullptr).GetRoot());
	}

	// The inode of a settings file of the board: a rewrite by rename
	// changes it.
	static ino_t inode(const std::string& file)
	{
		struct stat st {};
		stat(board_->r.root.path(file).c_str(), &st);
		return st.st_ino;
	}

private:
	static inline DeviceModelRoot* board_ = nullptr;
};
