import type { DeviceEntry } from '../types/devices';

// For every live entry with an address: the live entry with the same address confirmed later
// (the latest of them). Entries nobody supersedes are not in the map.
export function supersededPeers(entries: DeviceEntry[]): Map<string, DeviceEntry> {
  const out = new Map<string, DeviceEntry>();
  const confirmed = (e: DeviceEntry) => e.sync?.confirmed_at ?? 0;
  for (const entry of entries) {
    if (entry.revoked || !entry.address) continue;
    let best: DeviceEntry | undefined;
    for (const other of entries) {
      if (other === entry || other.revoked || other.address !== entry.address) continue;
      if (confirmed(other) <= confirmed(entry)) continue;
      if (!best || confirmed(other) > confirmed(best)) best = other;
    }
    if (best) out.set(entry.device.id, best);
  }
  return out;
}
