#include "commands/subscription_accounts/action.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::Accounts);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::Availability);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::Models);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::Usage);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::SignIn);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::CancelSignIn);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::Select);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::Disconnect);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::action::Remove);
TAVIK_JSON_INSTANTIATE(tavik::commands::subscription_accounts::SubscriptionAccountAction);
