// Prints ipaddr.js's range() of each address given as an argument, one
// line each: "<address> <range> <range of the embedded IPv4 address or ->",
// the embedded address being that of IPv4-mapped, NAT64 (rfc6052) and
// 6to4 addresses. An oracle for the web guard's address table.
//
//   node ip_ranges.mjs ADDRESS…
import ipaddr from "ipaddr.js";

for (const text of process.argv.slice(2)) {
  const address = ipaddr.parse(text);
  const range = address.range();
  let embedded = "-";
  if (address.kind() === "ipv6") {
    const bytes = address.toByteArray();
    let v4 = null;
    if (range === "ipv4Mapped" || range === "rfc6052") v4 = bytes.slice(12, 16);
    if (range === "6to4") v4 = bytes.slice(2, 6);
    if (v4) embedded = new ipaddr.IPv4(v4).range();
  }
  process.stdout.write(`${text} ${range} ${embedded}\n`);
}
