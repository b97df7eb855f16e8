#include "lib/utils/error.h"

namespace corvqxia {

struct Error::Impl {
  enum class Form { kLeaf, kWrap, kPrefix };

  Form form = Form::kLeaf;
  std::string text;
  std::optional<int> system_code;
  std::shared_ptr<const Impl> cause;
};

Error Error::New(std::string message) {
  return Error(std::make_shared<const Impl>(Impl{Impl::Form::kLeaf, std::move(message), {}, {}}));
}

Error Error::Wrap(std::string context, Error cause) {
  if (cause.ok()) return New(std::move(context));
  return Error(std::make_shared<const Impl>(
      Impl{Impl::Form::kWrap, std::move(context), {}, std::move(cause.impl_)}));
}

Error Error::Prefix(std::string prefix, Error cause) {
  if (cause.ok()) return New(std::move(prefix));
  return Error(std::make_shared<const Impl>(
      Impl{Impl::Form::kPrefix, std::move(prefix), {}, std::move(cause.impl_)}));
}

Error Error::System(int code, std::string message) {
  return Error(std::make_shared<const Impl>(Impl{Impl::Form::kLeaf, std::move(message), code, {}}));
}

std::string Error::Message() const {
  if (!impl_) return {};
  switch (impl_->form) {
    case Impl::Form::kLeaf:
      return impl_->text;
    case Impl::Form::kWrap:
      return impl_->text + " (" + Error(impl_->cause).Message() + ")";
    case Impl::Form::kPrefix:
      return impl_->text + ": " + Error(impl_->cause).Message();
  }
  return impl_->text;
}

bool Error::Is(const Error& target) const {
  if (!target.impl_) return !impl_;
  for (const Impl* link = impl_.get(); link; link = link->cause.get()) {
    if (link == target.impl_.get()) return true;
  }
  return false;
}

std::optional<int> Error::SystemCode() const {
  for (const Impl* link = impl_.get(); link; link = link->cause.get()) {
    if (link->system_code) return link->system_code;
  }
  return std::nullopt;
}

}  // namespace corvqxia
