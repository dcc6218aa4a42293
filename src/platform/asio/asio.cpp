// The one translation unit that holds Asio's and Beast's non-template code.
// Header-only, every batch that includes them compiled that code again: with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION set
// for the whole tree, the sanitizer builds take a fifth to a third less time
// and the native one about a tenth.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
