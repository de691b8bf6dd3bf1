#include "ServerProxy/IRequest.h"

int IRequest::send()
{
    return 0;
}
