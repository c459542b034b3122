/*
 * Passes calls on to the wrapped store until a get, set or remove fails; that error text is kept
 * under the mutex and answers those three from then on.
 */
#include "storage/refusing_secret_store.hpp"

namespace sayo::storage {

std::optional<std::string> RefusingSecretStore::refused() const
{
    // Held only for the copy, so a blocked inner call never holds up refusal().
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

void RefusingSecretStore::note(std::string const& error)
{
    std::lock_guard lock(m_mutex);
    // Calls already under way together can both fail; the first text noted stays.
    if (!m_refusal)
        m_refusal = error;
}

std::optional<std::string> RefusingSecretStore::refusal() const
{
    return refused();
}

std::expected<std::optional<std::string>, std::string> RefusingSecretStore::get(std::string_view name)
{
    if (auto why = refused())
        return std::unexpected(*why);
    auto r = m_inner->get(name);
    // A missing entry is a success holding nullopt, so it refuses nothing.
    if (!r)
        note(r.error());
    return r;
}

std::expected<void, std::string> RefusingSecretStore::set(std::string_view name, std::string_view secret)
{
    if (auto why = refused())
        return std::unexpected(*why);
    auto r = m_inner->set(name, secret);
    if (!r)
        note(r.error());
    return r;
}

std::expected<void, std::string> RefusingSecretStore::remove(std::string_view name)
{
    if (auto why = refused())
        return std::unexpected(*why);
    auto r = m_inner->remove(name);
    if (!r)
        note(r.error());
    return r;
}

void RefusingSecretStore::cancel_pending()
{
    // Skips the refusal check and the mutex, so it gets through while another thread waits inside
    // the inner store.
    m_inner->cancel_pending();
}

}
