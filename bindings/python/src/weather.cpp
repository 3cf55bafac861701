// Wrappers of the weather documents: EPW text into the weather document, its identity, the
// identity of a run's weather, station data cut to a window, the model weather inputs and the
// nearest stations of a catalog. Arguments are read with the lock held; parsing, hashing and
// writing run without it, and the result is built once the lock is back.

#include <cstdint>
#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "weather/epw.h"
#include "weather/model_inputs.h"
#include "weather/run_identity.h"
#include "weather/stations.h"
#include "weather/weather_identity.h"

namespace om::py {

OM_FUNCTION_DOC(weather_parse_epw, "(text, options_json)",
                "Read an EPW weather file given as str or bytes into the weather document.\n\n"
                "`options_json` is JSON null or an object that may lower `max_bytes` and "
                "`max_rows`. Returns the document as compact JSON bytes, with its identity. "
                "Raises ValueError naming the row or field of a file the document cannot "
                "represent.") {
  // Both arguments are read as Document, so each may be given as str or bytes.
  const Document text = args.get<Document>("text");
  const Document options = args.get<Document>("options_json");
  // Parsing runs without the lock; the lambda reads only locals that were converted before the
  // release and that outlive the call.
  auto document = without_gil([&] { return weather::weather_parse_epw(text.text, options.text); });
  // The parse result is unwrapped after the lock is back, so any refusal is raised with the lock
  // held.
  const std::string out = unwrap(std::move(document));
  // The compact JSON returns as bytes, not str, made from out's characters viewed as unsigned
  // bytes.
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

OM_FUNCTION_DOC(weather_identity, "(document)",
                "Return the \"sha256:\" identity of a weather document given as str or bytes.\n\n"
                "Raises ValueError for a document that cannot supply one.") {
  const Document document = args.get<Document>("document");
  // Hashing runs without the lock; the identity text becomes a host str only after the lock
  // returns.
  auto identity = without_gil([&] { return weather::weather_identity(document.text); });
  return to_str(unwrap(std::move(identity)));
}

OM_FUNCTION_DOC(weather_run_identity, "(inputs_json)",
                "Return the \"sha256:\" identity of a run's weather: latitude, longitude, the "
                "hour window and the weather columns of the payload.\n\nRaises ValueError for "
                "inputs that cannot supply one.") {
  const Document inputs = args.get<Document>("inputs_json");
  // Same as weather_identity: the run inputs are hashed without the lock, then unwrapped and
  // returned as a str.
  auto identity = without_gil([&] { return weather::weather_run_identity(inputs.text); });
  return to_str(unwrap(std::move(identity)));
}

OM_FUNCTION_DOC(weather_filter_hours, "(station_json, time_period_json)",
                "Cut every hourly array of a station data object's `weatherData` to the rows "
                "inside the time window.\n\nReturns the station data object as compact JSON "
                "bytes, members in their input order. Raises ValueError for a window field, "
                "a calendar array or an array length the filter cannot use.") {
  const Document station = args.get<Document>("station_json");
  const Document time_period = args.get<Document>("time_period_json");
  // The time window is applied without the lock, and the filtered object is unwrapped afterwards.
  auto filtered = without_gil(
      [&] { return weather::weather_filter_hours(station.text, time_period.text); });
  const std::string out = unwrap(std::move(filtered));
  // Like the parsed document, the filtered station object returns as bytes.
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

OM_FUNCTION_DOC(weather_model_inputs, "(document, request_json)",
                "Return the weather columns an analysis needs over the request's window, keyed "
                "by their snake_case names, as compact JSON bytes.\n\nRaises ValueError for a "
                "gap inside the window, a missing column or a window shorter than the full "
                "year a model needs.") {
  const Document document = args.get<Document>("document");
  const Document request = args.get<Document>("request_json");
  // Column selection and the window checks run without the lock; a refusal surfaces only at the
  // unwrap below.
  auto inputs = without_gil(
      [&] { return weather::weather_model_inputs(document.text, request.text); });
  const std::string out = unwrap(std::move(inputs));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

OM_FUNCTION_DOC(weather_nearest_stations, "(catalog_json, lat, lon, radius_km, limit)",
                "Rank a station catalog by great-circle distance from (lat, lon), keep the "
                "stations within `radius_km`, nearest first with ties in catalog order, cut to "
                "`limit`.\n\nReturns a JSON array of {uuid, fileName, location_data} as compact "
                "bytes.") {
  // The four numbers are converted before the catalog, which is the first argument of the
  // signature, so conversion here does not follow the signature order.
  const auto lat = args.get<double>("lat");
  const auto lon = args.get<double>("lon");
  const auto radius_km = args.get<double>("radius_km");
  // limit is an unsigned 64-bit count passed on as it is; the cut to it happens in the kernel.
  const auto limit = args.get<std::uint64_t>("limit");
  const Document catalog = args.get<Document>("catalog_json");
  // Ranking, the radius filter and the limit all run without the lock, over the catalog text
  // converted above.
  auto ranked = without_gil([&] {
    return weather::weather_nearest_stations(catalog.text, lat, lon, radius_km, limit);
  });
  const std::string out = unwrap(std::move(ranked));
  // The ranked array returns as compact bytes, in the same way as the other document results of
  // this group.
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace om::py
