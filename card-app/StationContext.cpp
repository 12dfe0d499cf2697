#include "card-app/StationContext.h"
#include "card-app/Global.h"

namespace halvrest {

StationContext::StationContext() = default;

StationContext::StationContext(const DbSettings& settings) : dataModule_(std::make_unique<TDM_Main>(settings)) {}

StationContext::~StationContext() = default;

std::unique_ptr<StationContext> StationContext::FromConfig()
{
    return std::make_unique<StationContext>(DbSettings::Load(ProgramFile(QStringLiteral("Config.ini"))));
}

QSqlDatabase StationContext::Database() const
{
    return dataModule_ ? dataModule_->con1() : QSqlDatabase();
}

QString StationContext::ConnectionError() const
{
    return dataModule_ ? dataModule_->LastError() : QString();
}

}  // namespace halvrest
