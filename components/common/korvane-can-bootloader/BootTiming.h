#pragma once
// The boot protocol's waits. The peripheral's bootloader sets them; tests
// of the protocol shorten the receive time-out so that a silent node is
// given up on quickly.
struct BootTiming {
	int receiveTimeoutMs = 5000;
	int afterHandshakeMs = 1000;
	int dspicAfterPageDlMs = 500;
	int betweenFramesMs = 2;
	int stmBeforePageDlMs = 10;
	int stmAfterPageDlAnswerMs = 5;
	int stmAroundPageCompleteMs = 10;
	int beforeBootDoneMs = 100;
	// The whole handshake, from the reboot request to the boot-done: a node
	// that keeps talking without rebooting is given up on after it.
	int handshakeMs = 30000;
};

// The waits in force for every upload of the process.
BootTiming& bootTiming();
