#pragma once
// What the masking tests share: the amplifier stand-in, a command runner
// that records each command and then really runs it (fake tools of the
// test root), and a fake crontab that keeps its table in a file.
#include "SoundMasking.h"
#include "platform/Command.h"
#include "support/FakeTool.h"
#include "support/TempRoot.h"

#include <mutex>
#include <string>
#include <vector>

namespace maskingtest {

struct Handed {
	unsigned port;
	std::string command;
	std::vector<std::string> arguments;
};

// Records each command handed over and, like the amplifier, empties the
// arguments once it has acted; with `ignores` it leaves them, as the
// amplifier does for a port that is not a masking port.
class RecordingOutputs : public SoundMaskingOutputs {
public:
	void ProcessSoundMaskingCommand(SoundMasking::SoundMaskingData& data, unsigned port) override
	{
		handed.push_back({port, data.command_, data.arguments_});
		if (!ignores)
			data.arguments_.clear();
	}
	std::vector<Handed> handed;
	bool ignores = false;
};

class ForwardingRecorder : public platform::CommandRunner {
public:
	platform::CommandResult run(const std::vector<std::string>& argv, bool capture = false) override
	{
		note(argv);
		return system_.run(argv, capture);
	}
	platform::CommandResult shell(const std::string& line, bool capture = false) override
	{
		note({"/bin/sh", "-c", line});
		return system_.shell(line, capture);
	}
	bool startDetached(const std::vector<std::string>& argv) override
	{
		note(argv);
		return system_.startDetached(argv);
	}
	platform::CommandResult runWithin(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override
	{
		note(argv);
		return system_.runWithin(argv, limit);
	}
	std::vector<std::vector<std::string>> calls() const
	{
		std::lock_guard lock(mutex_);
		return calls_;
	}

private:
	void note(const std::vector<std::string>& argv)
	{
		std::lock_guard lock(mutex_);
		calls_.push_back(argv);
	}
	platform::SystemCommandRunner system_;
	mutable std::mutex mutex_;
	std::vector<std::vector<std::string>> calls_;
};

// "crontab -l" prints the table (none yet: fails like the real one);
// "crontab <file>" installs the file as the table.
struct FakeCrontab {
	explicit FakeCrontab(const testsupport::TempRoot& root)
	{
		tool = testsupport::FakeTool::installOnPath(root, "crontab");
		table = root.path("/crontab.table");
		root.write(tool.script.substr(root.dir().size()),
			   "#!/bin/sh\n"
			   "printf '%s\\n' \"$*\" >> '" + tool.log + "'\n"
			   "if [ \"$1\" = -l ]; then\n"
			   "  [ -f '" + table + "' ] || { echo 'no crontab for root' >&2; exit 1; }\n"
			   "  exec cat '" + table + "'\n"
			   "fi\n"
			   "exec cp \"$1\" '" + table + "'\n",
			   0755);
	}
	testsupport::FakeTool tool;
	std::string table;
};

// The fake tools and folders every masking test root carries.
struct MaskingRoot {
	explicit MaskingRoot(const testsupport::TempRoot& r)
	    : crontab(r),
	      php(testsupport::FakeTool::install(r, "/usr/bin/php")),
	      led(testsupport::FakeTool::install(r, "/usr/local/bin/led_controller")),
	      reboot(testsupport::FakeTool::install(r, "/usr/local/bin/reboot_now")),
	      fetch(testsupport::FakeTool::install(r, "/usr/local/bin/get_updated_config"))
	{
		r.mkdir("/etc/korvane");
		r.mkdir("/tmp");
	}
	FakeCrontab crontab;
	testsupport::FakeTool php, led, reboot, fetch;
};

}  // namespace maskingtest
