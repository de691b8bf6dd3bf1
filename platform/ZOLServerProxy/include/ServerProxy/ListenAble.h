#pragma once

#include <functional>
#include <memory>

#include "zolserverproxy_export.h"

// A received message that can be handed on once decoded: invoke() runs
// onInvoke() and then the invoker installed by the message's creator.
class ZOLSERVERPROXY_EXPORT ListenAble : public std::enable_shared_from_this<ListenAble> {
public:
    using Invoker = std::function<void(std::shared_ptr<ListenAble>)>;

    virtual ~ListenAble();
    virtual void invoke();
    virtual void onInvoke();
    void setCallbackInvoker(Invoker invoker);

private:
    Invoker m_invoker;
};
