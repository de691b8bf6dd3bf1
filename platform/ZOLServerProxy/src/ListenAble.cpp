#include "ServerProxy/ListenAble.h"

ListenAble::~ListenAble() = default;

void ListenAble::invoke()
{
    onInvoke();
    if (m_invoker)
        m_invoker(shared_from_this());
}

void ListenAble::onInvoke() {}

void ListenAble::setCallbackInvoker(Invoker invoker)
{
    m_invoker = std::move(invoker);
}
