// The confirmation channels a contact can carry, in the order the table, its filter and the
// map show them.
export const CONFIRMATION_CHANNELS: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'card', label: 'Karta QSL' },
  { id: 'lotw', label: 'LoTW' },
  { id: 'eqsl', label: 'eQSL' },
  { id: 'qrz', label: 'QRZ' },
  { id: 'qsl_file', label: 'Plik QSL' },
];

export function groupHasChannel(group: ReadonlyArray<{ channels?: string[] }>, channels: readonly string[]): boolean {
  return group.some((station) => Array.isArray(station?.channels) && station.channels.some((c) => channels.includes(c)));
}
