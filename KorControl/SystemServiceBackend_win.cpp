#include "SystemServiceBackend.h"

std::shared_ptr<ServiceBackend> CreateSystemServiceBackend()
{
    return nullptr;
}
