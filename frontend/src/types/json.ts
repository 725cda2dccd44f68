// Any JSON value, as the backend writes and reads it.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
