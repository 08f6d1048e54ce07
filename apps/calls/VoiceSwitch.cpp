#include "VoiceSwitch.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/FileReplace.h"
#include "platform/Mixer.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"calls"};
}  // namespace

namespace talkback {

namespace {

std::string trimmed(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\0' || s.back() == ' '))
		s.pop_back();
	return s;
}

class SystemProcesses : public Processes {
public:
	pid_t start(const std::vector<std::string>& argv) override
	{
		if (argv.empty())
			return -1;
		std::string exe = platform::path(argv[0]);
		std::vector<char*> ptrs;
		for (const std::string& a : argv)
			ptrs.push_back(const_cast<char*>(a.c_str()));
		ptrs.push_back(nullptr);
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
			return -1;
		pid_t child = fork();
		if (child < 0) {
			kLog.perror("fork failed");
			close(fds[0]);
			close(fds[1]);
			return -1;
		}
		if (child == 0) {
			close(fds[0]);
			pid_t grandchild = fork();
			if (grandchild != 0) {
				// The parent learns the listener's pid from us.
				if (grandchild > 0)
					(void)!write(fds[1], &grandchild, sizeof grandchild);
				_exit(grandchild < 0 ? 1 : 0);
			}
			close(fds[1]);
			// Between fork and exec: no locks, so not the log seam.
			if (setsid() < 0)
				std::perror("setsid failed");
			execv(exe.c_str(), ptrs.data());
			std::perror("execv failed");
			_exit(127);
		}
		close(fds[1]);
		pid_t listener = -1;
		ssize_t n;
		do {
			n = read(fds[0], &listener, sizeof listener);
		} while (n < 0 && errno == EINTR);
		close(fds[0]);
		int status = 0;
		while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
		}
		return n == sizeof listener ? listener : -1;
	}

	bool runs(pid_t pid, const std::string& name) override
	{
		std::ifstream f(platform::path("/proc/" + std::to_string(pid) + "/comm"));
		std::string comm;
		if (!std::getline(f, comm))
			return false;
		return trimmed(comm) == name;
	}

	int kill(pid_t pid, int sig) override { return ::kill(pid, sig); }
};

// Each use opens its own handle and closes it again.
class AlsaTalkbackMixer : public Mixer {
public:
	bool setSwitch(const std::string& card, const std::string& element, bool on) override
	{
		if (platform::Mixer* m = platform::installedMixer())
			return m->setPlaybackSwitch(card, element, on) == platform::MixerResult::Done;
		return withElement(card, element, [on](snd_mixer_elem_t* e) {
			return snd_mixer_selem_set_playback_switch_all(e, on ? 1 : 0) == 0;
		});
	}

	bool setDb(const std::string& card, const std::string& element, int mixerChannel, long centiDb) override
	{
		if (platform::Mixer* m = platform::installedMixer())
			return m->setPlaybackDb(card, element, mixerChannel, centiDb) == platform::MixerResult::Done;
		return withElement(card, element, [&](snd_mixer_elem_t* e) {
			long step = 0;
			if (snd_mixer_selem_ask_playback_dB_vol(e, centiDb, 1, &step) < 0)
				return false;
			if (mixerChannel == platform::Mixer::AllChannels)
				return snd_mixer_selem_set_playback_volume_all(e, step) == 0;
			return snd_mixer_selem_set_playback_volume(e, snd_mixer_selem_channel_id_t(mixerChannel), step) == 0;
		});
	}

private:
	template <class F>
	static bool withElement(const std::string& card, const std::string& element, F f)
	{
		snd_mixer_t* handle = nullptr;
		if (snd_mixer_open(&handle, 0) < 0)
			return false;
		bool done = false;
		snd_mixer_selem_id_t* sid;
		snd_mixer_selem_id_alloca(&sid);
		snd_mixer_selem_id_set_index(sid, 0);
		snd_mixer_selem_id_set_name(sid, element.c_str());
		if (snd_mixer_attach(handle, card.c_str()) == 0 && snd_mixer_selem_register(handle, nullptr, nullptr) == 0 &&
		    snd_mixer_load(handle) == 0) {
			if (snd_mixer_elem_t* e = snd_mixer_find_selem(handle, sid))
				done = f(e);
		}
		snd_mixer_close(handle);
		return done;
	}
};

}  // namespace

Processes& systemProcesses()
{
	static SystemProcesses p;
	return p;
}

Mixer& systemMixer()
{
	static AlsaTalkbackMixer m;
	return m;
}

std::vector<std::string> Command(const std::string& device, unsigned relayGpio, const std::string& threshold,
				 const std::string& holdTime)
{
	return {kTool, "-D", device, "-G", std::to_string(relayGpio), "-T", threshold, "-H", holdTime};
}

long GainCentiDb(int tb_gain)
{
	long g = static_cast<long>(tb_gain) * 100;
	return g < -1200 || g > 2000 ? 0 : g;
}

int Start(Processes& processes, const std::vector<std::string>& argv, const std::string& pidFile)
{
	pid_t pid = processes.start(argv);
	if (pid <= 0)
		return -1;
	return platform::replaceFile(platform::path(pidFile), std::to_string(pid) + "\n");
}

void StopRecorded(Processes& processes, const std::string& pidFile)
{
	std::string file = platform::path(pidFile);
	std::ifstream f(file);
	long pid = 0;
	if (!(f >> pid) || pid <= 1)
		return;
	f.close();
	// The pid may have been reused since: only the tool itself is killed.
	if (processes.runs(static_cast<pid_t>(pid), kToolName))
		processes.kill(static_cast<pid_t>(pid), SIGKILL);
	std::remove(file.c_str());
}

}  // namespace talkback
