// Vendor constants shared by the screens. The cloud base URL must stay equal to the native
// default of `stt_custom_base_url`.
export const APP_VERSION = 'v1.2.6';
export const VENDOR_CLOUD_BASE_URL = 'https://api.nolvik.com/v1';
export const VENDOR_CLOUD_MODEL = 'gigaam-v3';
export const VENDOR_API_KEY_PAGE = 'https://nolvik.com/integrations';
export const VENDOR_WEBSITE = 'https://nolvik.com';
export const LICENSE_PAGE = 'https://opensource.org/license/mit';
export const OPENROUTER_BASE_URL = 'https://openrouter.ai/api/v1';
