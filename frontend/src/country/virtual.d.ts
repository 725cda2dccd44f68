// Modules made by the build (vite-country.ts).
declare module 'virtual:dxcc-entities' {
  const entities: { code: string; name: string; deleted: boolean }[];
  export default entities;
}
declare module 'virtual:flag-set' {
  const flags: Record<string, string>;
  export default flags;
}
