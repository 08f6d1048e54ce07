#include "KorvaneEntry.h"

int main(int argc, char** argv)
{
	return KorvaneMain(argc, argv);
}
