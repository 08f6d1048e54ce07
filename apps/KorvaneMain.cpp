/*
 * Registers the personalities before KorvaneMain, which builds one through the factory.
 */
#include "ApplianceFactory.h"
#include "KorvaneEntry.h"
#include "PersonalityTable.h"

int main(int argc, char** argv)
{
	RegisterPersonalities(*ApplianceFactory::Get());
	return KorvaneMain(argc, argv);
}
