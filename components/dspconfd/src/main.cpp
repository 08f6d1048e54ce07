#include "Server.h"

int main(int argc, char** argv)
{
	return dspconfd::dspconfdMain(argc, argv);
}
