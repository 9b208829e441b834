#include "app/answerModelRequest.h"

#include "app/AppModel.h"
#include "app/ReceiveMode.h"

QCoro::Task<std::optional<InstanceReply>> answerModelRequest(InstanceRequest request,
                                                             AppModel* model) {
    using Op = InstanceRequest::Op;
    switch (request.op) {
    case Op::setName:
        co_await model->setDeviceName(request.value);
        co_return InstanceReply{true, {}, {}};
    case Op::setMode:
        co_await model->setReceiveMode(receiveModeFromName(request.value));
        co_return InstanceReply{true, {}, {}};
    case Op::setLang:
        co_await model->setLang(request.value);
        co_return InstanceReply{true, {}, {}};
    default:
        co_return std::nullopt;
    }
}
